#pragma once
// UTF-8 decoding of a byte stream that arrives in arbitrary pieces. A
// character split across two reads is carried over instead of becoming two
// replacement characters; only truly invalid bytes become U+FFFD (one per
// maximal invalid subpart, as browsers decode).
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::pty {

class Utf8Stream {
 public:
  // Appends the valid text of `bytes` to `out`; an unfinished sequence at the
  // end is kept for the next call.
  void decode(std::string_view bytes, std::string& out);
  // End of the stream: an unfinished sequence becomes one U+FFFD.
  void finish(std::string& out);
  // Bytes of an unfinished sequence held for the next call (0 to 3).
  size_t pending() const { return held_len_; }

 private:
  unsigned char held_[4] = {};
  uint8_t held_len_ = 0;
  uint8_t need_ = 0;  // continuation bytes still expected
  unsigned char lo_ = 0x80, hi_ = 0xBF;  // allowed range of the next one
};

}  // namespace vantrel::pty
