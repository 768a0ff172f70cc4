#pragma once
// Threads of this process by name, as the system's thread list shows them.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The nice values of the threads of this process that carry the name.
inline std::vector<int> nice_of_threads_named(const std::string& name) {
  std::vector<int> values;
  for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
    std::ifstream comm{task.path() / "comm"};
    std::string line;
    if (!std::getline(comm, line) || line != name) {
      continue;
    }
    // The name in parentheses may hold spaces; the fields after it are plain, nice the 17th.
    std::ifstream stat{task.path() / "stat"};
    std::string text;
    std::getline(stat, text);
    std::istringstream fields{text.substr(text.rfind(')') + 2)};
    std::string field;
    for (int i = 0; i < 17 && fields >> field; ++i) {
    }
    if (fields) {
      values.push_back(std::stoi(field));
    }
  }
  return values;
}

} // namespace test
