#pragma once
// The embedded interface files: brotli-compressed bytes in read-only data,
// looked up by URL path.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::platform {

struct AssetEntry {
  const char* path;  // URL path with a leading "/"
  uint32_t offset;   // into the blob
  uint32_t size;     // compressed size
  uint32_t plain_size;
};

class AssetTable {
 public:
  AssetTable() = default;
  // `entries` sorted by path (the build writes them so).
  AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob);

  size_t size() const { return entries_.size(); }
  const AssetEntry* find(std::string_view path) const;
  // Exact lookup, decompressed. nullopt when absent; throws std::runtime_error on corrupt data.
  std::optional<std::string> get(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
  const unsigned char* blob_ = nullptr;
};

struct AssetResponse {
  std::string path;  // the entry served
  std::string content_type;
  std::string body;
};

// Serving rule: cut at the first "?" or "#", drop a trailing "/", then try
// the path, "<path>.html", "<path>/index.html", "/index.html".
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path);

std::string content_type_for(std::string_view path);
std::string percent_decode(std::string_view s);

// Brotli decoding of one stored file. Throws std::runtime_error.
std::string brotli_decode(const unsigned char* data, size_t size, size_t plain_size);

}  // namespace vantrel::platform
