#pragma once
// What a posted body goes through before the routes parse it: content
// codings, and JSON text made safe to parse.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::otel_receiver {

// Deeper JSON than this is refused before parsing; real exports nest about a dozen levels.
inline constexpr size_t kMaxJsonDepth = 128;

enum class InflateResult { Ok, TooLarge, Bad };
// Inflates a gzip body into `out`, never past `limit` bytes.
InflateResult gunzip(std::string_view data, size_t limit, std::string& out);

// JSON text with every unpaired surrogate escape ("\ud83d" without its low
// half, or a lone low half) turned into "\ufffd", so the parser takes it.
// nullopt when arrays and objects nest deeper than `max_depth`. Text that is
// not JSON is passed through for the parser to refuse.
std::optional<std::string> mend_json_text(std::string_view text, size_t max_depth = kMaxJsonDepth);

}  // namespace vantrel::otel_receiver
