#pragma once
// The path service: the user's folders and text operations on paths.
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"

namespace vantrel::platform::path {

// "home", "appData", "document", ...; nullopt for a name we do not know.
// Throws std::runtime_error when the folder cannot be made.
std::optional<std::string> base_directory(const std::string& name, const std::string& identifier);

// Removes "." and empty parts and folds ".." into its parent ("/.." is "/",
// a relative path keeps its leading ".."). "" becomes ".".
std::string normalize(const std::string& path);

// Appends each part; an absolute part starts over. Answers the normalised result.
std::string join(const std::vector<std::string>& parts);

void register_path(App& app);

}  // namespace vantrel::platform::path
