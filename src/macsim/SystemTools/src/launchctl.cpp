// launchctl stand-in: the per-user jobs the service manager has loaded. Nothing is loaded
// unless TALLOWFEN_MACSIM_LAUNCHD_JOBS names a file listing loaded targets ("gui/501/label"),
// one a line; booting one out removes its line.

#include "atomic_file/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Exit status for a job that is not loaded.
constexpr int not_found_status = 113;

std::vector<std::string> loaded_jobs(const char* file) {
  std::vector<std::string> jobs;
  if (file == nullptr || *file == '\0') {
    return jobs;
  }
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) {
      jobs.push_back(line);
    }
  }
  return jobs;
}

bool write_jobs(const std::string& file, const std::vector<std::string>& jobs) {
  std::string text;
  for (const auto& job : jobs) {
    text += job + '\n';
  }
  return !atomic_file::replace(file, text, 0644);
}

int usage() {
  std::fputs("usage: launchctl print|bootout <domain>/<label>\n", stderr);
  return 64;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return usage();
  }
  const std::string command = argv[1];
  const std::string target = argv[2];
  if (command != "print" && command != "bootout") {
    return usage();
  }
  const char* file = std::getenv("TALLOWFEN_MACSIM_LAUNCHD_JOBS");
  auto jobs = loaded_jobs(file);
  std::vector<std::string> kept;
  bool found = false;
  for (auto& job : jobs) {
    if (job == target) {
      found = true;
    } else {
      kept.push_back(std::move(job));
    }
  }
  if (!found) {
    std::fprintf(stderr, "Could not find service \"%s\"\n", target.c_str());
    return not_found_status;
  }
  if (command == "print") {
    std::printf("%s = {\n\tstate = running\n}\n", target.c_str());
    return 0;
  }
  if (!write_jobs(file, kept)) {
    std::fprintf(stderr, "Boot-out failed: %s\n", std::strerror(errno));
    return 5;
  }
  return 0;
}
