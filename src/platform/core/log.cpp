/*
 * Writes whole lines to standard error under one process-wide lock, and renders string lists in
 * the quoted form the console lines use.
 */
#include "log.hpp"

#include <cstdio>
#include <mutex>

namespace vantrel::platform {

namespace {
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void log_raw(std::string_view line) {
  std::lock_guard lock(log_mutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void log_line(std::string_view text) {
  std::string line = "[vantrel-desktop] ";
  line.append(text);
  log_raw(line);
}

std::string list_form(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : items[i]) {
      // Backslash and quote get a backslash so an item holding them stays one quoted element: b"c
      // is written "b\"c".
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace vantrel::platform
