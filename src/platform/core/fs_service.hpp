#pragma once
// The file-system service and the scope that bounds it.
#include <cstdint>
#include <string>
#include <optional>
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

// Names and paths the system hands us are bytes. The page gets them as
// text in which every byte that is not part of valid UTF-8, and NUL itself,
// is NUL followed by two upper-case hex digits. No name or path can hold a
// NUL, so a valid name is its own text and no text of a stray byte can be
// mistaken for a real name: each text leads back to one file only.
std::string name_for_page(std::string_view bytes);
// The bytes a page's text stands for; nullopt for a text `name_for_page`
// never makes (a lone NUL, bad hex, an escaped byte that would be valid).
std::optional<std::string> name_from_page(std::string_view text);

}  // namespace vantrel::platform::fs
