#include "commands.hpp"

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "launch.hpp"
#include "platform/core/args.hpp"
#include "platform/core/fs_service.hpp"
#include "reader.hpp"

namespace vantrel::pty {

using platform::CommandError;
namespace args = platform::args;

void register_state(platform::App& app) {
  auto map = std::make_shared<PtyMap>();
  app.states().manage(map);
  // A page document's terminals end with it: a new one cannot reach them.
  std::weak_ptr<PtyMap> weak = map;
  app.on_new_document([weak](uint64_t epoch) {
    if (auto m = weak.lock()) m->end_sessions_before(epoch);
  });
}

std::string new_terminal_id() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("random source failed: ") + std::strerror(errno));
    }
    got += size_t(n);
  }
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

namespace {

struct SpawnRequest {
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::vector<std::pair<std::string, std::string>> env;
  uint16_t cols = 0, rows = 0;
};

// The reader's messages for the record under `args`; each names its field.
SpawnRequest parse_spawn_args(const json& v) {
  if (!v.is_object()) throw args::invalid_type(v, "struct PtySpawnArgs");
  SpawnRequest r;
  auto field = [&](const char* key) -> const json* {
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  };
  auto read = [](const char* key, auto conv, const json& value) {
    try {
      return conv(value);
    } catch (const std::string& message) {
      throw "field `" + std::string(key) + "`: " + message;
    }
  };
  if (const json* c = field("command"); c && !c->is_null()) r.command = read("command", args::as_string, *c);
  if (const json* a = field("args")) r.args = read("args", args::as_string_list, *a);
  if (const json* c = field("cwd"); c && !c->is_null()) {
    // A folder's name comes back as the bytes it stands for.
    std::string text = read("cwd", args::as_string, *c);
    auto bytes = platform::fs::name_from_page(text);
    r.cwd = bytes ? std::move(*bytes) : std::move(text);
  }
  if (const json* e = field("env")) r.env = read("env", args::as_string_pairs, *e);
  const json* cols = field("cols");
  if (!cols) throw std::string("missing field `cols`");
  r.cols = read("cols", args::as_u16, *cols);
  const json* rows = field("rows");
  if (!rows) throw std::string("missing field `rows`");
  r.rows = read("rows", args::as_u16, *rows);
  return r;
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// What execve cannot carry is refused before anything is made.
void check_launchable(const SpawnRequest& r) {
  auto fail = [](const std::string& cause) { throw CommandError{"spawn_command failed: " + cause}; };
  if (r.command && has_nul(*r.command)) fail("the program name contains a NUL byte");
  // Not the home folder in its place: a NUL (the escape of one included) is no folder's name.
  if (r.cwd && has_nul(*r.cwd)) fail("the working folder contains a NUL byte");
  for (size_t i = 0; i < r.args.size(); ++i)
    if (has_nul(r.args[i])) fail("argument " + std::to_string(i + 1) + " contains a NUL byte");
  for (const auto& [name, value] : r.env) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name))
      fail("invalid environment variable name " + json(name).dump(-1, ' ', false, json::error_handler_t::replace));
    if (has_nul(value)) fail("the value of environment variable " + name + " contains a NUL byte");
  }
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return !path.empty() && !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PtyMap& map_of(platform::App& app) { return app.states().get<PtyMap>(); }

[[noreturn]] void not_found(const std::string& id) { throw CommandError{"pty " + id + " not found"}; }

}  // namespace

json spawn(platform::App& app, const platform::Invocation& inv) {
  SpawnRequest req = args::required(inv, "args", parse_spawn_args);
  check_launchable(req);
  PtyMap& map = map_of(app);
  std::shared_ptr<PtyMap> map_ref = map.shared_from_this();
  EnvSources sources;
  {
    std::lock_guard lock(map.mutex);
    sources = map.env_sources;
  }

  OpenedPty pty;
  std::shared_ptr<Waker> waker;
  try {
    pty = open_pty(req.cols, req.rows);
    waker = std::make_shared<Waker>();
  } catch (const std::string& cause) {
    throw CommandError{"openpty failed: " + cause};
  }

  LaunchRecord record;
  record.program = req.command ? *req.command : resolve_default_shell();
  record.args = req.args;
  record.env = refreshed_environment(sources);
  // Without TERM a program treats our terminal as a dumb one.
  record.env.set("TERM", "xterm-256color");
  record.env.set("COLORTERM", "truecolor");
  for (const auto& [name, value] : req.env) record.env.set(name, value);
  // A folder asked for and gone (a removed lane's): the page says where the session started instead.
  const bool cwd_missing = req.cwd && !is_folder(*req.cwd);
  if (req.cwd && !cwd_missing) {
    record.folder = *req.cwd;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    record.folder = home;
  }
  if (!is_folder(record.folder)) {
    const std::string* child_home = record.env.get("HOME");
    record.folder = child_home && is_folder(*child_home) ? *child_home : std::string();
  }

  // Everything that can fail is made before the child exists.
  const std::string id = new_terminal_id();
  SessionIo io;
  io.waker = waker;
  io.master = std::make_shared<PtyMaster>(std::move(pty.master), waker);
  io.writer = std::make_shared<PtyWriter>(io.master, waker);
  io.gate = std::make_shared<Gate>(waker);
  io.flow = std::make_shared<Flow>(waker);

  StartedChild started;
  try {
    started = start_child(record, pty.child_side.get());
  } catch (const std::string& cause) {
    throw CommandError{"spawn_command failed: " + cause};
  }
  io.child = std::make_shared<PtyChild>(started.pid, std::move(started.pidfd));

  // The thread starts first, held at its gate: if it cannot start, no
  // session is ever visible and the child, useless without it, is ended.
  map_ref->live_threads.fetch_add(1);
  try {
    std::thread(pty_output_reader, std::ref(app), id, io, map_ref).detach();
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(map_ref->idle_mutex);
      map_ref->live_threads.fetch_sub(1);
    }
    map_ref->idle_cv.notify_all();
    io.child->kill();
    io.child->reap();
    throw CommandError{std::string("spawn_command failed: cannot start the output thread: ") + e.what()};
  }

  {
    std::lock_guard lock(map.mutex);
    PtyHandle handle;
    handle.writer = io.writer;
    handle.master = io.master;
    handle.child = io.child;
    handle.gate = io.gate;
    handle.flow = io.flow;
    handle.epoch = inv.epoch;
    map.sessions.emplace(id, std::move(handle));
  }
  pty.child_side.reset();
  // The asking document went away while we started it: nobody can reach
  // this session any more.
  if (app.document_epoch() > inv.epoch) map.end_sessions_before(app.document_epoch());

  json result = json::object();
  result["pty_id"] = id;
  result["command"] = record.program;
  if (cwd_missing) {
    result["cwd_missing"] = true;
    result["folder"] = platform::fs::name_for_page(record.folder);
  }
  return result;
}

json start_reader(platform::App& app, const platform::Invocation& inv) {
  const std::string id = args::str(inv, "ptyId");
  // The page's count of this session's output written into its emulator:
  // from the first such call on, the session reads only as far ahead of it
  // as the flow marks allow.
  const std::optional<int64_t> consumed = args::optional(inv, "consumed", [](const json& v) {
    const int64_t n = args::as_i64(v);
    if (n < 0) throw "invalid value: integer `" + v.dump() + "`, expected u64";
    return n;
  });
  PtyMap& map = map_of(app);
  std::shared_ptr<Gate> gate;
  std::shared_ptr<Flow> flow;
  {
    std::lock_guard lock(map.mutex);
    auto it = map.sessions.find(id);
    if (it == map.sessions.end()) not_found(id);
    gate = it->second.gate;
    flow = it->second.flow;
  }
  if (consumed && flow) flow->acknowledge(uint64_t(*consumed));
  if (!gate->open()) not_found(id);  // killed meanwhile
  return nullptr;
}

json write(platform::App& app, const platform::Invocation& inv) {
  const std::string id = args::str(inv, "ptyId");
  const std::string data = args::str(inv, "data");
  PtyMap& map = map_of(app);
  std::shared_ptr<PtyWriter> writer;
  {
    std::lock_guard lock(map.mutex);
    auto it = map.sessions.find(id);
    if (it == map.sessions.end()) not_found(id);
    writer = it->second.writer;
  }
  try {
    if (writer->submit(data) == PtyWriter::Submit::Closed) not_found(id);
  } catch (const std::string& cause) {
    throw CommandError{"pty write failed: " + cause};
  }
  return nullptr;
}

json resize(platform::App& app, const platform::Invocation& inv) {
  const std::string id = args::str(inv, "ptyId");
  const uint16_t cols = args::u16(inv, "cols");
  const uint16_t rows = args::u16(inv, "rows");
  PtyMap& map = map_of(app);
  std::shared_ptr<PtyMaster> master;
  {
    std::lock_guard lock(map.mutex);
    auto it = map.sessions.find(id);
    if (it == map.sessions.end()) not_found(id);
    master = it->second.master;
  }
  try {
    master->resize(cols, rows);
  } catch (const std::string& cause) {
    throw CommandError{"pty resize failed: " + cause};
  }
  return nullptr;
}

json kill(platform::App& app, const platform::Invocation& inv) {
  const std::string id = args::str(inv, "ptyId");
  PtyMap& map = map_of(app);
  PtyHandle handle;
  {
    // Out of the map at once; the killing, which reads /proc, holds up no
    // other session's command.
    std::lock_guard lock(map.mutex);
    auto it = map.sessions.find(id);
    if (it == map.sessions.end()) return nullptr;
    handle = std::move(it->second);
    map.sessions.erase(it);
  }
  if (handle.child) handle.child->kill();
  handle.release();  // pending input is dropped; the output thread stops
  return nullptr;
}

}  // namespace vantrel::pty
