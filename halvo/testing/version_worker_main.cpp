// halvo-version-worker: a stand-in worker for tests of installing a worker
// program. It answers -version as the note appended to its own file says
// (halvo/testing/version_worker.hpp), so a test makes workers of any version
// from copies of this one file.
//
// Environment:
//   HALVO_VERSION_WORKER_RUNS   each run appends the path of its own file and
//                               a line feed to the file of this name

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "halvo/testing/version_worker.hpp"

namespace {

std::string ownPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Appends a line to the runs file, when there is one.
void record(const std::string& line) {
  const char* runs = std::getenv("HALVO_VERSION_WORKER_RUNS");
  if (!runs || !*runs) return;
  std::ofstream(runs, std::ios::app) << line << "\n";
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = ownPath();
  record(self);
  if (argc != 2 || std::string_view(argv[1]) != "-version") {
    std::fprintf(stderr, "usage: %s -version\n", argv[0]);
    return 2;
  }
  auto note = halvo::testing::versionNote(contentOf(self));
  if (!note) {
    std::fprintf(stderr, "flag provided but not defined: -version\n");
    return 2;
  }
  if (*note == "fail") return 3;
  if (*note == "hang") {
    for (;;) ::pause();
  }
  if (*note == "linger") {
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    ::sleep(30);
    record(self + " still ran");
    return 0;
  }
  if (*note == "flood") {
    const std::string chunk(64 * 1024, 'x');
    for (long written = 0;; written += static_cast<long>(chunk.size())) {
      if (written > 0 && written % (1024 * 1024) == 0) record(self + " wrote a MiB");
      if (std::fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size()) return 1;
    }
  }
  if (note->starts_with("print ")) {
    std::string text = note->substr(6);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  std::fprintf(stderr, "unknown note: %s\n", note->c_str());
  return 2;
}
