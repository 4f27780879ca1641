/*
 * Turns raw page messages into calls: route_page_message checks the header's key and the page's
 * origin, splits a batch, and hands each call to route_one. route_one admits the calling document,
 * caps the size, parses the arguments with parse_call_args and passes the Invocation to
 * route_call. route_call sends "plugin:" names through the grant check to a registered service and
 * other names to the app's command handler, turning any exception into a rejection. Answers go out
 * through page_responder as Deliveries tagged with the calling document and id. Messages failing
 * the key or origin check, or with an unusable header, are dropped with no answer.
 */
#include "router.hpp"

#include <atomic>
#include <exception>
#include <unordered_set>

#include "log.hpp"

namespace vantrel::platform {

bool constant_time_equal(const std::string& a, const std::string& b) {
  // Every byte position up to the longer length is visited and differences ORed together, so the
  // time depends on the lengths, not on where they differ; a length mismatch sets diff up front,
  // so "ab" never equals "ab\0".
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= x ^ y;
  }
  return diff == 0;
}

bool is_own_origin(const std::string& uri) {
  const std::string origin = kAppOrigin;
  if (uri.compare(0, origin.size(), origin) != 0) return false;
  // The origin must be followed by nothing or '/', so a longer host or a port after the same
  // prefix is refused.
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

Responder page_responder(PageSink& sink, const std::string& document, uint64_t callback_id) {
  // The sink is captured by reference and must outlive the responder; the document token and id
  // are captured by value.
  return Responder([&sink, document, callback_id](bool ok, json value) {
    Delivery d;
    d.kind = Delivery::Kind::Answer;
    d.document = document;
    d.call_id = callback_id;
    d.ok = ok;
    d.payload = std::move(value);
    sink.post(std::move(d));
  });
}

namespace {

// Builds the value as nlohmann's own reader does, with a depth limit kept
// while reading and duplicate keys refused: a hostile message never gets
// to be a value deeper than the limit.
class GuardedSax {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  enum class Fault { None, Depth, Duplicate, Syntax };

  // The false turns off the DOM builder's exceptions, so every fault comes back as a false return.
  GuardedSax(json& root, int max_depth) : dom_(root, false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    // Objects and arrays both count toward depth; opening one at depth max_depth + 1 stops the
    // parse.
    if (++depth_ > max_depth_) return fail(Fault::Depth);
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(string_t& k) {
    // The latest key of the outermost object is kept so a refusal can name the field it happened
    // under.
    if (depth_ == 1) top_key = k;
    // Each open object has its own key set, so the same key in two sibling objects is allowed.
    if (!keys_.back().insert(k).second) {
      duplicate = k;
      return fail(Fault::Duplicate);
    }
    return dom_.key(k);
  }
  bool end_object() {
    --depth_;
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (++depth_ > max_depth_) return fail(Fault::Depth);
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    // Keeps the first fault, so a depth or duplicate refusal is not turned into a syntax one.
    if (fault == Fault::None) {
      fault = Fault::Syntax;
      message = e.what();
    }
    return false;
  }

  Fault fault = Fault::None;
  std::string message, duplicate, top_key;

 private:
  bool fail(Fault f) {
    fault = f;
    return false;
  }
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  int max_depth_;
  int depth_ = 0;
  std::vector<std::unordered_set<std::string>> keys_;
};

bool hex4(std::string_view s, size_t at, unsigned& out) {
  // Reads exactly four hex digits of either case at `at`: "00e9" gives 0xE9; fewer than four left,
  // or any non-hex digit, fails.
  if (at + 4 > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    unsigned v = c >= '0' && c <= '9' ? unsigned(c - '0')
                 : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                        : 16u;
    if (v == 16) return false;
    out = out * 16 + v;
  }
  return true;
}

// The page may send texts with lone surrogates (as "\udXXX" escapes); they
// become U+FFFD, as a decoder of the text would make them.
std::string replace_lone_surrogates(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Outside strings every character is copied; only escapes inside strings are looked at.
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      continue;
    }
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      continue;
    }
    unsigned u = 0, lo = 0;
    if (s[i + 1] == 'u' && hex4(s, i + 2, u) && u >= 0xD800 && u <= 0xDFFF) {
      if (u <= 0xDBFF && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' && hex4(s, i + 8, lo) &&
          lo >= 0xDC00 && lo <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 11;
      } else {
        out += "\\ufffd";
        i += 5;
      }
      continue;
    }
    // Other escapes are copied as a pair, so an escaped quote or backslash never ends the string.
    out += c;
    out += s[i + 1];
    ++i;
  }
  return out;
}

[[noreturn]] void refuse(const std::string& key, const std::string& command, const std::string& why) {
  throw CommandError{"invalid args `" + key + "` for command `" + command + "`: " + why};
}

}  // namespace

json parse_call_args(const std::string& command, std::string_view text, int max_depth) {
  // At most two attempts: the text as sent, then once with lone surrogates replaced.
  for (int attempt = 0;; ++attempt) {
    json value;
    GuardedSax sax(value, max_depth);
    std::string repaired;
    std::string_view input = text;
    if (attempt == 1) {
      repaired = replace_lone_surrogates(text);
      input = repaired;
    }
    // Strict parsing makes trailing content after the value an error; the fault check catches a
    // refusal from the guards.
    if (json::sax_parse(input, &sax, json::input_format_t::json, true, false) && sax.fault == GuardedSax::Fault::None)
      return value;
    const std::string where = sax.top_key.empty() ? "args" : sax.top_key;
    switch (sax.fault) {
      case GuardedSax::Fault::Depth:
        refuse(where, command, "nested deeper than " + std::to_string(max_depth) + " levels");
      case GuardedSax::Fault::Duplicate:
        refuse(where, command, "duplicate field `" + sax.duplicate + "`");
      default:
        if (attempt == 0 && text.find("\\u") != std::string_view::npos) continue;
        refuse("args", command, sax.message.empty() ? "malformed JSON" : sax.message);
    }
  }
}

void route_call(App& app, Invocation& inv) {
  try {
    if (auto plugin = parse_plugin_name(inv.name)) {
      bool own = is_own_origin(inv.origin);
      // Whether the caller is the app's own origin is passed to the grant, which decides per name
      // and window.
      if (!app.context().grant.allows(inv.name, inv.window_label, own)) {
        inv.responder.reject_text("Command " + inv.name + " not allowed by ACL");
        return;
      }
      const ServiceHandler* svc = app.service(plugin->service);
      if (!svc) {
        inv.responder.reject_text(inv.name + " is not available on this platform");
        return;
      }
      (*svc)(app, inv, plugin->command);
      return;
    }
    const auto& handler = app.command_handler();
    // A handler answering false means it does not know the name.
    if (!handler || !handler(app, inv)) inv.responder.reject_text("Command " + inv.name + " not found");
  } catch (const CommandError& e) {
    inv.responder.reject_text(e.text);
  } catch (const std::exception& e) {
    inv.responder.reject_text(e.what());
  } catch (...) {
    inv.responder.reject_text("command failed");
  }
}

namespace {

// One call of a message: `head` holds gen, id and cmd (and "over" when the
// road script found the arguments too large to send).
void route_one(App& app, PageSink& sink, const json& head, std::string_view text, const std::string& page_uri,
               uint64_t message) {
  auto cmd = head.find("cmd");
  auto id = head.find("id");
  auto gen = head.find("gen");
  // Without a well-formed cmd, id and gen there is no answer address, so the call is dropped
  // unanswered.
  if (cmd == head.end() || !cmd->is_string() || id == head.end() || !id->is_number_unsigned()) return;
  if (gen == head.end() || !gen->is_string()) return;
  Invocation inv;
  inv.name = cmd->get<std::string>();
  inv.window_label = "main";
  inv.origin = page_uri;
  inv.document = gen->get<std::string>();
  inv.message = message;
  inv.responder = page_responder(sink, inv.document, id->get<uint64_t>());
  // A gone page's call still gets its answer: a refusal (the page that is
  // there now ignores answers meant for another document).
  if (!app.admit_document(inv.document, &inv.epoch)) {
    inv.responder.reject_text("the page that made this call is gone");
    return;
  }

  auto over = head.find("over");
  // The road script's "over" mark or text over 64 MiB is refused before any parsing; 64u << 20
  // shifted back by 20 prints "64".
  if ((over != head.end() && !over->is_null()) || text.size() > kMaxMessageBytes) {
    inv.responder.reject_text("invalid args `args` for command `" + inv.name + "`: the message is larger than " +
                              std::to_string(kMaxMessageBytes >> 20) + " MiB");
    return;
  }
  try {
    // Empty text and a JSON null both become an empty object; any other non-object is refused.
    json args = text.empty() ? json(nullptr) : parse_call_args(inv.name, text);
    if (args.is_null()) args = json::object();
    if (!args.is_object()) refuse("args", inv.name, "expected an object");
    inv.args = std::move(args);
  } catch (const CommandError& e) {
    inv.responder.reject_text(e.text);
    return;
  }
  route_call(app, inv);
}

json small_head(std::string_view line) {
  // Headers over 4096 bytes, unparsable, or not objects come back discarded; parsing here throws
  // nothing.
  if (line.size() > 4096) return json(json::value_t::discarded);
  json head = json::parse(line, nullptr, false);
  if (head.is_discarded() || !head.is_object()) return json(json::value_t::discarded);
  return head;
}

}  // namespace

void route_page_message(App& app, PageSink& sink, const std::string& invoke_key, const std::string& message,
                        const std::string& page_uri) {
  // The header is ours (built by the road script) and small.
  const std::string_view all(message);
  const size_t newline = all.find('\n');
  if (newline == std::string::npos) return;
  json head = small_head(all.substr(0, newline));
  if (head.is_discarded()) return;
  auto key = head.find("key");
  if (key == head.end() || !key->is_string() || !constant_time_equal(key->get<std::string>(), invoke_key)) return;
  // Only the own page in the main frame may call in, and only the document
  // that is there now: a gone page's late calls have no effect.
  if (!is_own_origin(page_uri)) return;
  // One process-wide counter; every call of a batch shares its message's serial, starting at 1.
  static std::atomic<uint64_t> messages{0};
  const uint64_t serial = ++messages;
  auto batch = head.find("batch");
  if (batch == head.end()) return route_one(app, sink, head, all.substr(newline + 1), page_uri, serial);

  // Several calls in one message, in the order they were made: a header
  // line and an arguments line each (the arguments' JSON has no raw line
  // break), every one routed as if it had come alone.
  if (!batch->is_number_unsigned()) return;
  const uint64_t count = batch->get<uint64_t>();
  size_t at = newline + 1;
  // Stops at the header's count or when the offset passes the end: after the last arguments line
  // with no newline, `at` becomes size + 1.
  for (uint64_t i = 0; i < count && at <= all.size(); ++i) {
    const size_t head_end = all.find('\n', at);
    if (head_end == std::string::npos) return;
    json call = small_head(all.substr(at, head_end - at));
    size_t text_end = all.find('\n', head_end + 1);
    if (text_end == std::string::npos) text_end = all.size();
    const std::string_view text = all.substr(head_end + 1, text_end - head_end - 1);
    at = text_end + 1;
    // A bad header skips only its own call; its arguments line is already consumed, so the next
    // pair still lines up.
    if (call.is_discarded()) continue;
    route_one(app, sink, call, text, page_uri, serial);
  }
}

}  // namespace vantrel::platform
