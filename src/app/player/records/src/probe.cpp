#include "player/probe.h"

#include "core/child_process.h"

#include <string_view>

#include <utf8/utf8.h>

namespace player {

std::optional<Capabilities> probe_capabilities(const std::filesystem::path& path,
                                               std::chrono::nanoseconds time_limit,
                                               core::WaitClock& time) {
  const auto deadline = time.now() +
                        std::chrono::duration_cast<core::ChildProcess::clock::duration>(time_limit);
  const auto run = core::run_collect(path, {"capabilities"}, deadline, time);
  if (run.start_error || run.timed_out || !run.status || !run.status->success()) {
    return std::nullopt;
  }
  // Each byte that begins no UTF-8 sequence becomes U+FFFD.
  const auto text = utf8::replace_invalid(run.out, utf8::replace_e::byte);
  std::string_view rest{text};
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto start = line.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
      continue;
    }
    auto read = read_capabilities(line.substr(start));
    if (auto* caps = std::get_if<Capabilities>(&read)) {
      return std::move(*caps);
    }
  }
  return std::nullopt;
}

std::optional<std::string> program_output(const std::filesystem::path& program,
                                          const std::vector<std::string>& args,
                                          std::chrono::nanoseconds time_limit) {
  const auto deadline = core::ChildProcess::clock::now() +
                        std::chrono::duration_cast<core::ChildProcess::clock::duration>(time_limit);
  const auto run = core::run_collect(program, args, deadline);
  if (run.start_error || run.timed_out) {
    return std::nullopt;
  }
  return run.out;
}

} // namespace player
