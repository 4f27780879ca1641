#pragma once
// The file-system service and the scope that bounds it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::platform::fs {

// The folders a scope's patterns stand for ("$HOME/**" is the home folder and
// everything under it), each with its links resolved.
std::vector<std::string> scope_roots(const std::vector<std::string>& patterns);
// The same, resolved again only when what they stand for changed: the home
// and config variables, the user folders file, or a folder (or the link in
// its place) being created, removed or replaced. Calls of one page message
// (`message`, non-zero) share one check: they were made together.
std::vector<std::string> current_scope_roots(const std::vector<std::string>& patterns, uint64_t message = 0);

// Resolves `path` the way the kernel would walk it: ".." climbs from where a
// link really led, and every link is followed except, when `follow_last` is
// false, the final one (remove and rename act on a link, not its target).
// Parts that do not exist yet are appended as written. Answers the resolved
// absolute path, or "" for a relative path or a link loop.
std::string resolve(const std::string& path, bool follow_last);

// The resolved path when it lies inside one of `roots`; otherwise throws
// CommandError "forbidden path: <path>".
std::string checked_path(const std::vector<std::string>& roots, const std::string& path, bool follow_last);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vantrel::platform::fs
