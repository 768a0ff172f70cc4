#include "player/probe.h"

#include "core/child_process.h"

#include <string_view>

namespace player {
namespace {

// The length of the UTF-8 sequence starting at `i`, or 0 when the bytes there aren't one
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_length(std::string_view bytes, std::size_t i) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (i + length > bytes.size() || byte(i + 1) < low || byte(i + 1) > high) {
    return 0;
  }
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return length;
}

// The text with every byte that doesn't begin a UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (const auto length = utf8_length(bytes, i)) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return text;
}

} // namespace

std::optional<Capabilities> probe_capabilities(const std::filesystem::path& path,
                                               std::chrono::nanoseconds time_limit,
                                               core::WaitClock& time) {
  const auto deadline = time.now() +
                        std::chrono::duration_cast<core::ChildProcess::clock::duration>(time_limit);
  const auto run = core::run_collect(path, {"capabilities"}, deadline, time);
  if (run.start_error || run.timed_out || !run.status || !run.status->success()) {
    return std::nullopt;
  }
  const auto text = valid_utf8(run.out);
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
