#include "probe.hpp"

namespace vantrel::preview {

json probe_ports(platform::App&, const platform::Invocation& inv) {
  throw platform::CommandError{inv.name + " is not available yet"};
}

}  // namespace vantrel::preview
