/*
 * Prepares posted bodies for parsing. gunzip inflates gzip data, one member after another, into a
 * string capped at a byte limit. mend_json_text walks JSON text once, tracking string state and
 * bracket depth, to replace lone surrogate escapes and to refuse deep nesting. gunzip clears its
 * output on any result except Ok.
 */
#include "body.hpp"

#include <zlib.h>

#include <cstdint>

namespace vantrel::otel_receiver {

InflateResult gunzip(std::string_view data, size_t limit, std::string& out) {
  out.clear();
  z_stream z{};
  // 16 + MAX_WBITS: gzip framing only.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return InflateResult::Bad;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  char buf[65536];
  InflateResult result = InflateResult::Bad;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    int rc = inflate(&z, Z_NO_FLUSH);
    size_t got = sizeof buf - z.avail_out;
    // The limit is checked before appending, so out never exceeds it. For example, with limit
    // 100000 and 98000 bytes held, a 4000-byte chunk returns TooLarge.
    if (out.size() + got > limit) {
      result = InflateResult::TooLarge;
      break;
    }
    out.append(buf, got);
    if (rc == Z_STREAM_END) {
      // Concatenated members are legal gzip; take the next one.
      if (z.avail_in == 0) {
        result = InflateResult::Ok;
        break;
      }
      if (inflateReset(&z) != Z_OK) break;
      continue;
    }
    // Z_BUF_ERROR with output produced only means this buffer filled, so the loop continues. No
    // output with no input left means the stream was cut short, and the result stays Bad.
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && got > 0)) break;
    if (z.avail_in == 0 && got == 0) break;  // truncated
  }
  inflateEnd(&z);
  if (result != InflateResult::Ok) out.clear();
  return result;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at `i` (pointing at the backslash), or -1.
int escape_at(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = 2; k < 6; ++k) {
    int d = hex_digit(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::optional<std::string> mend_json_text(std::string_view s, size_t max_depth) {
  std::string out;
  out.reserve(s.size());
  size_t depth = 0;
  bool in_string = false;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      else if (c == '[' || c == '{') {
        if (++depth > max_depth) return std::nullopt;
      } else if ((c == ']' || c == '}') && depth > 0) {
        // A closing bracket never takes depth below zero, so unbalanced text passes through for
        // the parser to refuse.
        --depth;
      }
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    int unit = escape_at(s, i);
    if (unit < 0) {
      // Another escape: copy it whole, so an escaped quote or backslash is not misread.
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int next = escape_at(s, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 12;
        continue;
      }
      out += "\\ufffd";
      i += 6;
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 6;
      continue;
    }
    out.append(s.substr(i, 6));
    i += 6;
  }
  return out;
}

}  // namespace vantrel::otel_receiver
