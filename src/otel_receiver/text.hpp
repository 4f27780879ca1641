#pragma once
// Small text and descriptor helpers shared by the receiver and the brain.
#include <unistd.h>

#include <string>
#include <string_view>

namespace vantrel::otel_receiver {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text);

// ASCII white space at both ends removed.
std::string_view trim(std::string_view text);
bool blank(std::string_view text);

bool iequals(std::string_view a, std::string_view b);

// Owns one descriptor; closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The whole text to `tmp` (never through a link), its mode set; on failure
// `tmp` is removed and a runtime_error says why.
void write_temp_file(const std::string& tmp, std::string_view text, unsigned mode, bool sync);
// Replaces `path` with `text` through a temporary file beside it and a rename,
// so readers never see a partial file. The file gets `mode`. Throws
// std::runtime_error with the failed step's message.
void write_file_atomically(const std::string& path, std::string_view text, unsigned mode, bool sync = false);

}  // namespace vantrel::otel_receiver
