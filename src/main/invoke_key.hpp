#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace vantrel::app {

// Z85: each big-endian 32-bit group becomes five characters.
std::string z85_encode(const std::array<uint8_t, 16>& bytes);
// 16 bytes from the system's random source, Z85-encoded (20 characters).
std::string draw_invoke_key();

}  // namespace vantrel::app
