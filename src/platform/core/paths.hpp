#pragma once
// The user's folders on Linux, in place of the profile, roaming app-data,
// temp and known folders.
#include <string>

namespace vantrel::platform::paths {

std::string home_dir();
// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>. Not created.
std::string data_dir(const std::string& identifier);
// Creates data_dir with mode 0700 if missing; answers it. Throws std::runtime_error.
std::string ensure_data_dir(const std::string& identifier);
// Private per-user temporary folder: $XDG_RUNTIME_DIR/<identifier>, else
// <temp>/<identifier>-<uid> ($TMPDIR or /tmp), 0700, owned by us. When that
// one is another account's, a folder of a random name of our own beside it,
// the same for the whole run and the next starts (recorded in the data
// folder), and said in the log. Created on demand; throws std::runtime_error.
// A temporary base that is unsafe (another account owns a folder on its
// way, or may write in one without the sticky bit, so it could swap our
// folder for its own) is never used: the folder is then
// <cache>/<identifier>, said once in the log.
std::string private_temp_dir(const std::string& identifier);
// A folder to hold private folders in: `resolved` is where it leads with
// every link followed, empty when it will not do, and then `why`.
struct BaseCheck {
  std::string resolved;
  std::string why;
};
BaseCheck check_base(const std::string& base);
std::string config_dir();  // $XDG_CONFIG_HOME or ~/.config
std::string cache_dir();   // $XDG_CACHE_HOME or ~/.cache
// XDG user folders (user-dirs.dirs), with the usual fall-backs under home.
std::string user_dir(const std::string& xdg_name, const std::string& fallback);
std::string documents_dir();
std::string desktop_dir();
std::string download_dir();
// The program users start: the first stage when the host was started
// through it (set at start by `set_executable_path`), else this binary.
std::string executable_path();
void set_executable_path(std::string path);

}  // namespace vantrel::platform::paths
