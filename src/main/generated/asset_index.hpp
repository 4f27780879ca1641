#pragma once
// The build writes the matching asset_index.cpp from the built interface.
#include "platform/core/assets.hpp"

namespace vantrel::generated {
platform::AssetTable asset_table();
}
