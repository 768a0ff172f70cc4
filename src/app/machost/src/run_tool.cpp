#include "run_tool.h"

#include "core/child_process.h"

namespace machost {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

ToolRun run_tool(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto done = core::run_collect(program, args, core::ChildProcess::clock::time_point::max());
  ToolRun run;
  if (done.start_error) {
    run.start_error = std::move(*done.start_error);
    return run;
  }
  run.started = true;
  run.out = std::move(done.out);
  run.err = std::move(done.err);
  if (done.status) {
    run.status = done.status->exited_normally ? done.status->code : 128 + done.status->code;
  }
  return run;
}

} // namespace machost
