/*
 * Turns JSON argument values into typed values and builds the error texts that page calls report.
 * Each converter throws a plain std::string when a value has the wrong kind or range. fail_missing
 * and fail_invalid throw CommandError naming the command and key, which is how the required and
 * optional templates report a converter's string.
 */
#include "args.hpp"

#include <cmath>
#include <limits>

namespace vantrel::platform::args {

// Gives the value's kind, and for scalars its text, as in invalid type: integer `5`, expected a
// string; a string is shown through dump, so in quotes.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& value, const std::string& expected) {
  return "invalid type: " + describe(value) + ", expected " + expected;
}

void fail_missing(const Invocation& inv, const std::string& key) {
  throw CommandError{"command " + inv.name + " missing required key " + key};
}

void fail_invalid(const Invocation& inv, const std::string& key, const std::string& message) {
  throw CommandError{"invalid args `" + key + "` for command `" + inv.name + "`: " + message};
}

std::string as_string(const json& v) {
  if (!v.is_string()) throw invalid_type(v, "a string");
  return v.get<std::string>();
}

namespace {
template <class T>
T as_unsigned(const json& v, const char* type_name) {
  const std::string expected = std::string(type_name);
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n > std::numeric_limits<T>::max())
      throw "invalid value: integer `" + std::to_string(n) + "`, expected " + expected;
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n >= 0 && uint64_t(n) <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    throw "invalid value: integer `" + std::to_string(n) + "`, expected " + expected;
  }
  throw invalid_type(v, expected);
}
}  // namespace

uint16_t as_u16(const json& v) { return as_unsigned<uint16_t>(v, "u16"); }
uint32_t as_u32(const json& v) { return as_unsigned<uint32_t>(v, "u32"); }

int64_t as_i64(const json& v) {
  // Unsigned values above the int64 maximum, such as 9223372036854775808, are refused; every
  // smaller integer converts exactly.
  if (v.is_number_integer() || v.is_number_unsigned()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      throw "invalid value: integer `" + v.dump() + "`, expected i64";
    return v.get<int64_t>();
  }
  throw invalid_type(v, "i64");
}

bool as_bool(const json& v) {
  if (!v.is_boolean()) throw invalid_type(v, "a boolean");
  return v.get<bool>();
}

std::vector<std::string> as_string_list(const json& v) {
  if (!v.is_array()) throw invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(as_string(item));
  return out;
}

std::vector<uint16_t> as_u16_list(const json& v) {
  if (!v.is_array()) throw invalid_type(v, "a sequence");
  std::vector<uint16_t> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(as_u16(item));
  return out;
}

std::vector<std::pair<std::string, std::string>> as_string_pairs(const json& v) {
  if (!v.is_array()) throw invalid_type(v, "a sequence");
  std::vector<std::pair<std::string, std::string>> out;
  // Each item must be a two-element array of strings: for [["a","b"],["c"]] the second item fails
  // with invalid length 1, expected a tuple of size 2.
  for (const auto& item : v) {
    if (!item.is_array()) throw invalid_type(item, "a tuple of size 2");
    if (item.size() != 2)
      throw "invalid length " + std::to_string(item.size()) + ", expected a tuple of size 2";
    out.emplace_back(as_string(item[0]), as_string(item[1]));
  }
  return out;
}

}  // namespace vantrel::platform::args
