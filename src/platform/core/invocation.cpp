/*
 * Settles a page promise once: every copy of a Responder shares one flag and one sink.
 */
#include "invocation.hpp"

namespace vantrel::platform {

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

void Responder::resolve(json value) const {
  // exchange lets one caller win across threads; a default-made Responder does nothing.
  if (!shared_ || shared_->done.exchange(true)) return;
  if (shared_->sink) shared_->sink(true, std::move(value));
}

void Responder::reject(json value) const {
  if (!shared_ || shared_->done.exchange(true)) return;
  if (shared_->sink) shared_->sink(false, std::move(value));
}

bool Responder::settled() const { return shared_ && shared_->done.load(); }

}  // namespace vantrel::platform
