#pragma once
// Runs a system tool and takes what it says. Private to this module.

#include <filesystem>
#include <string>
#include <vector>

namespace machost {

struct ToolRun {
  bool started = false;
  int status = -1; // exit code, or 128 + signal
  std::string out;
  std::string err;
  std::string start_error; // why it could not be started
};

// Standard input is the null device; both outputs are read to their end.
ToolRun run_tool(const std::filesystem::path& program, const std::vector<std::string>& args);

// Without surrounding white space.
std::string trimmed(const std::string& text);

} // namespace machost
