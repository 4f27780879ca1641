#pragma once
#include <nlohmann/json.hpp>

namespace vantrel {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
}  // namespace vantrel
