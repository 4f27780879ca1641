/*
 * Looks up embedded files in a table sorted by path, inflates their brotli bytes and answers page
 * requests with a body and a content type. serve_asset decodes the URL path and picks the first
 * candidate that find locates. get then inflates it through brotli_decode, and content_type_for
 * names the type from the extension.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vantrel::platform {

AssetTable::AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob)
    : entries_(entries), blob_(blob) {}

const AssetEntry* AssetTable::find(std::string_view path) const {
  // This binary search is valid only because entries are sorted by path; the first entry not below
  // path is then checked for an exact match.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
  if (it == entries_.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const AssetEntry* e = find(path);
  if (!e) return std::nullopt;
  return brotli_decode(blob_ + e->offset, e->size, e->plain_size);
}

std::string brotli_decode(const unsigned char* data, size_t size, size_t plain_size) {
  // The output has exactly the stored plain size, and the decode must fill it completely, so a
  // shorter or failing stream counts as corrupt.
  std::string out(plain_size, '\0');
  size_t decoded = plain_size;
  auto rc = BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != plain_size)
    throw std::runtime_error("embedded file is corrupt");
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a percent sign followed by two hex digits is decoded; %4G, or a sign with fewer than
    // two characters after it, is kept as written.
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex(s[i + 1]), l = hex(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += char(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  // Takes the text after the last dot, lower-cased: /app.JS gives js and so text/javascript, while
  // no dot or an unknown extension gives application/octet-stream.
  std::string ext = dot == std::string_view::npos ? "" : std::string(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html"},       {"js", "text/javascript"},  {"mjs", "text/javascript"},
      {"css", "text/css"},         {"wasm", "application/wasm"}, {"png", "image/png"},
      {"svg", "image/svg+xml"},    {"json", "application/json"}, {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
      {"webp", "image/webp"},      {"woff", "font/woff"},      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},         {"txt", "text/plain"},      {"map", "application/json"},
  };
  for (auto& [e, t] : types)
    if (ext == e) return t;
  return "application/octet-stream";
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path) {
  auto cut = request_path.find_first_of("?#");
  std::string path = percent_decode(request_path.substr(0, cut));
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // For /docs/?x=1 the path becomes /docs, and the tries are /docs, /docs.html, /docs/index.html,
  // then /index.html, so any path falls back to the index page when it exists.
  const std::string candidates[] = {path, path + ".html", (path == "/" ? "" : path) + "/index.html", "/index.html"};
  for (const auto& c : candidates) {
    if (const AssetEntry* e = table.find(c)) {
      AssetResponse r;
      r.path = e->path;
      r.content_type = content_type_for(r.path);
      r.body = *table.get(c);
      return r;
    }
  }
  return std::nullopt;
}

}  // namespace vantrel::platform
