/*
 * Builds the Claude Code settings text that sends Stop, SessionEnd, Notification and
 * AskUserQuestion PostToolUse hooks through curl to the local receiver, and turns each posted hook
 * body into at most one "otel:" event. The settings text embeds hook_command, which reads the
 * secret header from a separate file, and telemetry_env, which points every exporter at the
 * receiver with the secret as its header. On the receiving side, hook_event parses the body and
 * branches on hook_event_name. The find, text and first_question helpers return null instead of
 * throwing on any missing or wrongly typed member, so lookups chain freely.
 */
#include "hooks.hpp"

#include "receiver.hpp"

namespace vantrel::otel_receiver {

namespace {

// Null when `object` is not an object or lacks `key`, so callers can chain lookups on arbitrary
// JSON without checking types first.
const ordered_json* find(const ordered_json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Borrows the stored string without copying; null for a null pointer and for any value that is not
// a string.
const std::string* text(const ordered_json* value) {
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Only element 0 of "questions" is returned, so later questions are never read by the callers
// here; an empty, missing or non-array "questions" gives null.
const ordered_json* first_question(const ordered_json& tool_input) {
  const ordered_json* qs = find(tool_input, "questions");
  if (!qs || !qs->is_array() || qs->empty()) return nullptr;
  return &(*qs)[0];
}

// One word for sh, whatever the text holds.
std::string shell_quoted(const std::string& text) {
  // Inside single quotes sh expands nothing, so only the quote itself needs care: each one becomes
  // '\'' (close, escaped quote, reopen). Example: a'b becomes 'a'\''b'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

// A single "name: value" line ending in a newline, the form curl reads from the file named by -H
// @file.
std::string hook_header_text(const std::string& secret) {
  return std::string(kReceiverSecretHeader) + ": " + secret + "\n";
}

std::string hook_command(uint16_t port, const std::string& header_file) {
  return "curl -s -X POST -H @" + shell_quoted(header_file) + " http://127.0.0.1:" + std::to_string(port) +
         "/hook --data-binary @-";
}

std::string hook_settings_text(uint16_t port, const std::string& header_file, const std::string& secret) {
  // Written out by hand: the byte layout is fixed (compact, these keys in this order).
  const std::string h = R"({"type":"command","command":)" + ordered_json(hook_command(port, header_file)).dump() + "}";
  // dump() JSON-escapes the command's quotes and backslashes. The same hook object h serves all
  // four events, and only PostToolUse has a matcher, which limits it to AskUserQuestion.
  return R"({"hooks":{"Stop":[{"hooks":[)" + h + R"(]}],"SessionEnd":[{"hooks":[)" + h +
         R"(]}],"Notification":[{"hooks":[)" + h + R"(]}],"PostToolUse":[{"matcher":"AskUserQuestion","hooks":[)" +
         h + R"(]}]},"env":)" + telemetry_env(port, secret).dump() + "}";
}

ordered_json telemetry_env(uint16_t port, const std::string& secret) {
  // Claude Code lets its settings files' "env" and the per-signal variables
  // win over the terminal's environment; settings given with --settings win
  // over the user's own. So the telemetry variables are repeated here, with
  // every per-signal variable pinned, or a user's setting would send the
  // exports elsewhere (or in a form the receiver cannot read).
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
  // ordered_json keeps insertion order, so dump() lists the variables in the order they are set
  // below.
  ordered_json env = ordered_json::object();
  env["CLAUDE_CODE_ENABLE_TELEMETRY"] = "1";
  env["OTEL_METRICS_EXPORTER"] = "otlp";
  env["OTEL_LOGS_EXPORTER"] = "otlp";
  env["OTEL_EXPORTER_OTLP_PROTOCOL"] = "http/json";
  env["OTEL_EXPORTER_OTLP_ENDPOINT"] = endpoint;
  // Both intervals are in milliseconds: metrics are exported every 3 s and logs every 1 s.
  env["OTEL_METRIC_EXPORT_INTERVAL"] = "3000";
  env["OTEL_LOGS_EXPORT_INTERVAL"] = "1000";
  env["OTEL_METRICS_INCLUDE_SESSION_ID"] = "true";
  env["OTEL_LOG_USER_PROMPTS"] = "1";
  env["OTEL_EXPORTER_OTLP_METRICS_ENDPOINT"] = endpoint + "/v1/metrics";
  env["OTEL_EXPORTER_OTLP_LOGS_ENDPOINT"] = endpoint + "/v1/logs";
  env["OTEL_EXPORTER_OTLP_METRICS_PROTOCOL"] = "http/json";
  env["OTEL_EXPORTER_OTLP_LOGS_PROTOCOL"] = "http/json";
  env["OTEL_EXPORTER_OTLP_COMPRESSION"] = "none";
  env["OTEL_EXPORTER_OTLP_METRICS_COMPRESSION"] = "none";
  env["OTEL_EXPORTER_OTLP_LOGS_COMPRESSION"] = "none";
  // The exporters send these headers with every export; the receiver refuses
  // posts without the secret. Kept out of argv: this file is private.
  const std::string headers = std::string(kReceiverSecretHeader) + "=" + secret;
  // The name=value form is the OTLP exporters' header syntax. It is set both generally and per
  // signal, so a per-signal header setting of the user's cannot replace it.
  env["OTEL_EXPORTER_OTLP_HEADERS"] = headers;
  env["OTEL_EXPORTER_OTLP_METRICS_HEADERS"] = headers;
  env["OTEL_EXPORTER_OTLP_LOGS_HEADERS"] = headers;
  return env;
}

// Prefers the first question's "options" and falls back to a top-level "options" array. Each item
// counts if it is a string or an object with a string "label"; anything else is skipped. Example:
// [{"label":"Yes"},"No",3] gives Yes, No.
std::vector<std::string> question_options(const ordered_json& tool_input) {
  std::vector<std::string> out;
  const ordered_json* options = nullptr;
  if (const ordered_json* q = first_question(tool_input)) {
    const ordered_json* o = find(*q, "options");
    if (o && o->is_array()) options = o;
  }
  if (!options) {
    const ordered_json* o = find(tool_input, "options");
    if (o && o->is_array()) options = o;
  }
  if (!options) return out;
  for (const auto& item : *options) {
    if (item.is_string()) out.push_back(item.get<std::string>());
    else if (const std::string* label = text(find(item, "label"))) out.push_back(*label);
  }
  return out;
}

// Tries these forms in order: an "answers" object, joining every string value and string array
// item with ", " in document order; a bare string; the first string among selection, answer,
// choice and label; then the first member that is a string or has a string label. Example:
// {"answers":{"q1":"A","q2":["B","C"]}} gives "A, B, C".
std::optional<std::string> question_answer(const ordered_json* response) {
  if (!response) return std::nullopt;
  if (const ordered_json* answers = find(*response, "answers"); answers && answers->is_object()) {
    std::string joined;
    bool any = false;
    auto add = [&](const std::string& s) {
      if (any) joined += ", ";
      joined += s;
      any = true;
    };
    for (const auto& [key, value] : answers->items()) {
      if (value.is_string()) add(value.get<std::string>());
      else if (value.is_array())
        for (const auto& item : value)
          if (item.is_string()) add(item.get<std::string>());
    }
    // An "answers" object that holds no strings falls through to the later forms instead of
    // yielding an empty answer.
    if (any) return joined;
  }
  if (response->is_string()) return response->get<std::string>();
  for (const char* key : {"selection", "answer", "choice", "label"})
    if (const std::string* s = text(find(*response, key))) return *s;
  if (response->is_object()) {
    for (const auto& [key, value] : response->items()) {
      if (value.is_string()) return value.get<std::string>();
      if (const std::string* label = text(find(value, "label"))) return *label;
    }
  }
  return std::nullopt;
}

std::optional<Event> hook_event(std::string_view body) {
  // Document order matters for the answer texts, so keep it.
  ordered_json doc = ordered_json::parse(body, nullptr, false);
  // The final false makes parse return a discarded value instead of throwing, so malformed JSON
  // simply yields no event.
  if (doc.is_discarded()) return std::nullopt;
  const std::string* session = text(find(doc, "session_id"));
  // A missing or non-string session_id drops the post. An empty session_id is refused only on the
  // Notification path.
  if (!session) return std::nullopt;
  const std::string* kind = text(find(doc, "hook_event_name"));

  if (kind && *kind == "Notification") {
    const std::string* message = text(find(doc, "message"));
    // A Notification with an empty or absent message, or with an empty session id, produces
    // nothing.
    if (!message || message->empty() || session->empty()) return std::nullopt;
    ordered_json p = ordered_json::object();
    p["sessionId"] = *session;
    p["message"] = *message;
    return Event{"otel:notification", std::move(p)};
  }
  if (kind && *kind == "PostToolUse") {
    const std::string* tool = text(find(doc, "tool_name"));
    // Only AskUserQuestion tool uses become events; any other tool yields nothing.
    if (!tool || *tool != "AskUserQuestion") return std::nullopt;
    // A static null JSON value lets the lookups below run when tool_input is absent; they then
    // find nothing.
    static const ordered_json no_input;
    const ordered_json* input = find(doc, "tool_input");
    const ordered_json& in = input ? *input : no_input;
    std::string question;
    // The question text comes from the first question and falls back to a top-level "question"; if
    // neither is a string, it is empty.
    if (const ordered_json* q = first_question(in); q && text(find(*q, "question"))) {
      question = *text(find(*q, "question"));
    } else if (const std::string* s = text(find(in, "question"))) {
      question = *s;
    }
    auto selection = question_answer(find(doc, "tool_response"));
    const std::string* tool_use = text(find(doc, "tool_use_id"));
    ordered_json p = ordered_json::object();
    p["sessionId"] = *session;
    p["question"] = question;
    p["options"] = input ? question_options(*input) : std::vector<std::string>{};
    // Missing answers and ids are written as JSON null, not left out, so the event always has the
    // same keys.
    p["selection"] = selection ? ordered_json(*selection) : ordered_json(nullptr);
    p["toolUseId"] = tool_use ? ordered_json(*tool_use) : ordered_json(nullptr);
    return Event{"otel:question", std::move(p)};
  }
  if (kind && *kind == "SessionEnd") {
    const std::string* reason = text(find(doc, "reason"));
    ordered_json p = ordered_json::object();
    p["sessionId"] = *session;
    p["reason"] = reason ? ordered_json(*reason) : ordered_json(nullptr);
    return Event{"otel:session_end", std::move(p)};
  }
  // Any other hook_event_name becomes an assistant event, including Stop and a missing name. Its
  // text is last_assistant_message, or empty when that is absent or not a string.
  const std::string* last = text(find(doc, "last_assistant_message"));
  ordered_json p = ordered_json::object();
  p["sessionId"] = *session;
  p["text"] = last ? *last : std::string();
  return Event{"otel:assistant", std::move(p)};
}

}  // namespace vantrel::otel_receiver
