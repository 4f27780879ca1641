#pragma once
// Reading named arguments of a page call, with the road's error texts:
//   "command {} missing required key {}"
//   "invalid args `{}` for command `{}`: {}"
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "invocation.hpp"
#include "json.hpp"

namespace vantrel::platform::args {

// A reader's message in the usual form: "invalid type: integer `5`, expected a string".
std::string invalid_type(const json& value, const std::string& expected);
std::string describe(const json& value);

[[noreturn]] void fail_missing(const Invocation& inv, const std::string& key);
[[noreturn]] void fail_invalid(const Invocation& inv, const std::string& key, const std::string& message);

// Value converters; each throws std::string (the reader's message) on a mismatch.
std::string as_string(const json& v);
uint16_t as_u16(const json& v);
uint32_t as_u32(const json& v);
int64_t as_i64(const json& v);
bool as_bool(const json& v);
std::vector<std::string> as_string_list(const json& v);
std::vector<uint16_t> as_u16_list(const json& v);
std::vector<std::pair<std::string, std::string>> as_string_pairs(const json& v);

// Required: missing or null is "missing required key".
template <class Conv>
auto required(const Invocation& inv, const std::string& key, Conv conv) -> decltype(conv(json())) {
  const json* v = nullptr;
  if (inv.args.is_object()) {
    auto it = inv.args.find(key);
    if (it != inv.args.end()) v = &*it;
  }
  if (!v || v->is_null()) fail_missing(inv, key);
  try {
    return conv(*v);
  } catch (const std::string& message) {
    fail_invalid(inv, key, message);
  }
}

// Optional: absent or null gives nullopt.
template <class Conv>
auto optional(const Invocation& inv, const std::string& key, Conv conv)
    -> std::optional<decltype(conv(json()))> {
  if (!inv.args.is_object()) return std::nullopt;
  auto it = inv.args.find(key);
  if (it == inv.args.end() || it->is_null()) return std::nullopt;
  try {
    return conv(*it);
  } catch (const std::string& message) {
    fail_invalid(inv, key, message);
  }
}

inline std::string str(const Invocation& inv, const std::string& key) { return required(inv, key, as_string); }
inline std::optional<std::string> opt_str(const Invocation& inv, const std::string& key) {
  return optional(inv, key, as_string);
}
inline uint16_t u16(const Invocation& inv, const std::string& key) { return required(inv, key, as_u16); }

}  // namespace vantrel::platform::args
