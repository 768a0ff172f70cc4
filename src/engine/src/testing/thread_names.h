#pragma once
// Threads of this process by name, as the system's thread list shows them.

#include <filesystem>
#include <fstream>
#include <string>

namespace test {

// How many threads of this process carry the name.
inline int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
    std::ifstream comm{task.path() / "comm"};
    std::string line;
    if (std::getline(comm, line) && line == name) {
      ++count;
    }
  }
  return count;
}

} // namespace test
