// The host's side of find in files: the file service's read_text_file over
// 4,000 small files, routed as the page's calls are (16 to a message),
// against the least a program does to read them (open, fstat, read, close),
// rounds interleaved. Prints; asserts nothing.
//   fs_read_bench [rounds]
// Figures, goals, modes and loads: bench/README.md.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/app.hpp"
#include "platform/core/router.hpp"
#include "platform/core/services.hpp"

using namespace vantrel;
using namespace vantrel::platform;
namespace fsys = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

// The 4,000 files at 100 a folder fill 40 folders. kFlight sets how many consecutive calls share
// one message number.
constexpr int kFiles = 4000;
constexpr int kFlight = 16;

// Returns milliseconds as a double, so times under one millisecond keep their fraction.
double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// As bench/source_tree.mjs lays it out: src/<area><n>/module<n>/<file>, 100 a folder.
std::vector<std::string> make_tree(const fsys::path& root) {
  const char* areas[] = {"components", "services", "handlers", "utils", "models"};
  std::vector<std::string> files;
  // Folder a takes area a % 5 and the suffix a, so a = 6 gives src/services6/module6. The loop
  // stops once kFiles paths exist.
  for (int a = 0; int(files.size()) < kFiles; ++a) {
    fsys::path dir = root / "src" / (std::string(areas[a % 5]) + std::to_string(a)) / ("module" + std::to_string(a));
    fsys::create_directories(dir);
    for (int i = 0; i < 100 && int(files.size()) < kFiles; ++i) {
      // The area in the file name rotates with a + i. For example, a = 0 and i = 7 give
      // handlers_7.ts.
      fsys::path f = dir / (std::string(areas[(a + i) % 5]) + "_" + std::to_string(i) + ".ts");
      std::ofstream(f) << "const value" << i << " = " << i << ";\nexport function handler" << i
                       << "() {\n  return value" << i << " * 2;\n}\n";
      files.push_back(f.string());
    }
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 8;
  const fsys::path root = fsys::temp_directory_path() / ("fs-read-bench-" + std::to_string(::getpid()));
  const fsys::path home = root / "home";
  // HOME and XDG_CONFIG_HOME are set under root before the App is built, so anything resolved
  // through them lands in the tree that is removed at the end.
  fsys::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  const auto files = make_tree(home / "tree");

  auto ctx = std::make_shared<AppContext>();
  ctx->config.identifier = "bench.vantrel.fs";
  ctx->grant = default_grant();
  App app(ctx);
  services::register_fs(app);

  // The counter is bumped before the first call, so the first batch carries 2. Each pass uses 250
  // numbers, and they keep rising across passes.
  uint64_t message = 1;
  size_t bytes = 0;
  auto service = [&] {
    const auto t0 = clock_type::now();
    for (size_t i = 0; i < files.size(); ++i) {
      if (i % kFlight == 0) ++message;
      Invocation inv;
      inv.name = "plugin:fs|read_text_file";
      // maxBytes is 16 << 20 = 16 MiB, far above these few-line files, so the cap never cuts a
      // read short.
      inv.args = json{{"path", files[i]}, {"maxBytes", 16 << 20}};
      inv.origin = std::string(kAppOrigin) + "/";
      inv.window_label = "main";
      inv.message = message;
      // Only successful answers add their string length. Failed calls change nothing and are not
      // counted anywhere.
      inv.responder = Responder([&](bool ok, json v) {
        if (ok) bytes += v.get_ref<const std::string&>().size();
      });
      route_call(app, inv);
    }
    return ms_since(t0);
  };
  auto bare = [&] {
    const auto t0 = clock_type::now();
    char buf[65536];
    for (const auto& f : files) {
      int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      // The fstat keeps the per-file calls at open, fstat, read and close; its result is not used.
      struct stat st {};
      ::fstat(fd, &st);
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      ::close(fd);
    }
    return ms_since(t0);
  };
  // One untimed pass of each side runs first, so the first timed round does not pay for a cold
  // start.
  service();
  bare();
  std::vector<double> ours, ref;
  // Rounds alternate the two sides, so a change in machine load during the run touches both alike.
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(service());
    ref.push_back(bare());
  }
  std::sort(ours.begin(), ours.end());
  std::sort(ref.begin(), ref.end());
  // The median is the element at size / 2 of the sorted list. With 8 rounds that is index 4, the
  // upper of the middle two.
  const double o = ours[ours.size() / 2], b = ref[ref.size() / 2];
  double load[3] = {0, 0, 0};
  std::FILE* la = std::fopen("/proc/loadavg", "r");
  if (la) {
    if (std::fscanf(la, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = 0;
    std::fclose(la);
  }
  std::printf("read_text_file over %d files, %d to a message (median of %d rounds)\n", kFiles, kFlight, rounds);
  std::printf("  file service   %8.2f ms  %6.1f us a file\n", o, o * 1000 / kFiles);
  std::printf("  open+read      %8.2f ms  %6.1f us a file   x%.2f\n", b, b * 1000 / kFiles, o / b);
  // bytes grows over the warm-up pass and every timed round, hence the division by rounds + 1. For
  // example, 8 rounds give 9 passes.
  std::printf("  (%zu bytes answered; load %.1f %.1f %.1f)\n", bytes / (rounds + 1), load[0], load[1], load[2]);
  fsys::remove_all(root);
  return 0;
}
