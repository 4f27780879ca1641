#include "utf8.hpp"

namespace vantrel::pty {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
}

void Utf8Stream::decode(std::string_view bytes, std::string& out) {
  out.reserve(out.size() + bytes.size() + held_len_ + 3);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (need_ == 0) {
      // Runs of ASCII are the common case: copy them whole.
      const auto* run = p;
      while (run < end && *run < 0x80) ++run;
      if (run != p) {
        out.append(reinterpret_cast<const char*>(p), size_t(run - p));
        p = run;
        continue;
      }
      unsigned char b = *p++;
      lo_ = 0x80;
      hi_ = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        need_ = 2;
        if (b == 0xE0) lo_ = 0xA0;       // no overlong forms
        else if (b == 0xED) hi_ = 0x9F;  // no surrogates
      } else if (b >= 0xF0 && b <= 0xF4) {
        need_ = 3;
        if (b == 0xF0) lo_ = 0x90;       // no overlong forms
        else if (b == 0xF4) hi_ = 0x8F;  // nothing above U+10FFFF
      } else {
        out.append(kReplacement);
        continue;
      }
      held_[0] = b;
      held_len_ = 1;
      continue;
    }
    unsigned char b = *p;
    if (b < lo_ || b > hi_) {
      // The sequence so far is one invalid subpart; `b` starts afresh.
      out.append(kReplacement);
      need_ = 0;
      held_len_ = 0;
      continue;
    }
    ++p;
    held_[held_len_++] = b;
    lo_ = 0x80;
    hi_ = 0xBF;
    if (--need_ == 0) {
      out.append(reinterpret_cast<const char*>(held_), held_len_);
      held_len_ = 0;
    }
  }
}

void Utf8Stream::finish(std::string& out) {
  if (need_ != 0) out.append(kReplacement);
  need_ = 0;
  held_len_ = 0;
}

}  // namespace vantrel::pty
