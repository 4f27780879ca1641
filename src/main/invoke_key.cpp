/*
 * Makes a random key and turns it into text. draw_invoke_key fills 16 bytes from getrandom, and
 * z85_encode turns each big-endian 4-byte group into five base-85 digits.
 */
#include "invoke_key.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace vantrel::app {

std::string z85_encode(const std::array<uint8_t, 16>& bytes) {
  static const char alphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  out.reserve(20);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t v = (uint32_t(bytes[i]) << 24) | (uint32_t(bytes[i + 1]) << 16) | (uint32_t(bytes[i + 2]) << 8) |
                 uint32_t(bytes[i + 3]);
    char group[5];
    // Filling from k=4 down puts the most significant digit first; five digits suffice because
    // 85^5 = 4,437,053,125 exceeds 2^32.
    for (int k = 4; k >= 0; --k) {
      group[k] = alphabet[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::string draw_invoke_key() {
  std::array<uint8_t, 16> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may return fewer bytes than asked, so the loop resumes at offset got until all 16
    // are filled.
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("random source unavailable");
    }
    got += size_t(n);
  }
  return z85_encode(bytes);
}

}  // namespace vantrel::app
