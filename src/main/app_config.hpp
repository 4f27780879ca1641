#pragma once
#include <memory>

#include "platform/core/app.hpp"

namespace vantrel::app {

// The compiled-in configuration, grants and interface files.
std::shared_ptr<platform::AppContext> build_app_context();

}  // namespace vantrel::app
