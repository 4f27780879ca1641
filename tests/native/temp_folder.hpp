#pragma once
// A folder of the test's own under the system's temporary folder, named for
// the process so suites that ctest runs side by side never share one: empty
// when made, gone with the object (also when an assertion ends the test early).
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vantrel::testing {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vantrel::testing
