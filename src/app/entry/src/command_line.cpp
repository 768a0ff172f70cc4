#include "entry/entry.h"

#include <cstdio>
#include <filesystem>

namespace entry {
namespace {

std::string program_name(const std::vector<std::string>& args) {
  if (args.empty() || args.front().empty()) {
    return "tallowfen-app";
  }
  return std::filesystem::path{args.front()}.filename().string();
}

std::string usage(const std::string& program) {
  return "Usage: " + program + " [--background] [LINK]\n"
         "Starts Kestrove, or hands the link to the copy already running.\n"
         "\n"
         "  --background  start without opening the main window\n"
         "  LINK          a tallowfen: or https:// link to open\n"
         "  -h, --help    show this help and exit\n";
}

} // namespace

StartCheck check_start_arguments(const std::vector<std::string>& args) {
  const std::string program = program_name(args);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg.front() != '-' || arg == "--background") {
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      return {StartAction::usage, usage(program)};
    }
    return {StartAction::refused, program + ": unknown option '" + arg + "' (try --help)\n"};
  }
  return {};
}

std::optional<int> answer_command_line(const std::vector<std::string>& args) {
  const StartCheck check = check_start_arguments(args);
  switch (check.action) {
  case StartAction::usage:
    std::fputs(check.text.c_str(), stdout);
    std::fflush(stdout);
    return 0;
  case StartAction::refused:
    std::fputs(check.text.c_str(), stderr);
    std::fflush(stderr);
    return refused_status;
  case StartAction::run:
    break;
  }
  return std::nullopt;
}

} // namespace entry
