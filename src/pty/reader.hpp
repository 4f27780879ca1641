#pragma once
// The output thread of one session.
#include <memory>
#include <string>

#include "platform/core/app.hpp"
#include "session.hpp"

namespace vantrel::pty {

// What the output thread shares with the session's handle.
struct SessionIo {
  std::shared_ptr<Waker> waker;
  std::shared_ptr<PtyMaster> master;
  std::shared_ptr<PtyWriter> writer;
  std::shared_ptr<PtyChild> child;
  std::shared_ptr<Gate> gate;
  std::shared_ptr<Flow> flow;
};

// Waits at the gate (finishing queued input meanwhile), then streams the
// output as "pty:<id>:output" events until the output ends, the child has
// exited and its buffered output is read, or the session is released; then
// leaves the map, emits "pty:<id>:exit" and reaps the child. A session whose
// gate was cancelled emits nothing. The caller has counted the thread in
// `map->live_threads`.
void pty_output_reader(platform::App& app, std::string id, SessionIo io, std::shared_ptr<PtyMap> map);

}  // namespace vantrel::pty
