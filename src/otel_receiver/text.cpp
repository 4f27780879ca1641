/*
 * Checks text (strict UTF-8, ASCII trimming, ASCII case-blind equality) and writes whole files.
 * write_temp_file creates the temporary, sets its mode and writes every byte, removing it on
 * failure. write_file_atomically then renames that file over the target.
 */
#include "text.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vantrel::otel_receiver {

bool valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 to FF only values past
    // U+10FFFF, so they fall to the rejecting branch together with bare continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Forms are judged after decoding: E0 80 80 gives 0 (below 0x800), F4 90 80 80 gives 0x110000
    // and ED A0 80 gives the surrogate 0xD800, and all three are refused.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

namespace {
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
}  // namespace

std::string_view trim(std::string_view t) {
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  return t;
}

bool blank(std::string_view t) { return trim(t).empty(); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

void write_temp_file(const std::string& tmp, std::string_view text, unsigned mode, bool sync) {
  auto fail = [&](const std::string& what) {
    std::string message = what + " " + tmp + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    throw std::runtime_error(message);
  };
  // O_NOFOLLOW: a planted link must not redirect the write.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    std::string message = "failed to create " + tmp + ": " + std::strerror(errno);
    throw std::runtime_error(message);
  }
  // fchmod sets the requested mode exactly, without the umask that narrowed the open's 0600.
  if (::fchmod(fd.get(), mode) != 0) fail("failed to set the mode of");
  size_t off = 0;
  // A write may take only part of the text, so the loop resumes from the offset and retries calls
  // a signal interrupted.
  while (off < text.size()) {
    ssize_t w = ::write(fd.get(), text.data() + off, text.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail("failed to write");
    }
    off += size_t(w);
  }
  if (sync && ::fsync(fd.get()) != 0) fail("failed to flush");
  // release keeps the destructor from closing again, while a failing close is still reported.
  if (::close(fd.release()) != 0) fail("failed to write");
}

void write_file_atomically(const std::string& path, std::string_view text, unsigned mode, bool sync) {
  const std::string tmp = path + ".tmp";
  write_temp_file(tmp, text, mode, sync);
  // The temporary sits beside path, so the rename replaces path in one step; on failure the
  // temporary is removed.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string message = "failed to rename " + tmp + " to " + path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    throw std::runtime_error(message);
  }
}

}  // namespace vantrel::otel_receiver
