#include "coach/tests/python_reference.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace coach_test {

std::vector<std::string> python_reference(std::string_view script, const nlohmann::json& records) {
  const auto input = std::filesystem::path{::testing::TempDir()} /
                     (std::string{script} + "_" + std::to_string(::getpid()) + ".json");
  std::ofstream{input} << records.dump();
  const auto path = std::filesystem::path{TF_SOURCE_DIR} / "src/engine/src/coach/tests" / script;
  const auto command = "python3 '" + path.string() + "' '" + input.string() + "' 2>&1";
  std::string output;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[1024];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, p)) {
      output.append(buffer, n);
    }
    EXPECT_EQ(::pclose(p), 0) << output;
  }
  std::filesystem::remove(input);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < output.size();) {
    const auto end = output.find('\n', at);
    lines.push_back(output.substr(at, end - at));
    at = end == std::string::npos ? output.size() : end + 1;
  }
  return lines;
}

} // namespace coach_test
