#include "tunnel/stdin_reader.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <utf8/utf8.h>

#include "link_proto/presence.h"

namespace link_client::tunnel {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

enum class line_e { text, blank, not_utf8 };

line_e classify(std::string_view line) {
  bool blank = true;
  for (std::size_t at = 0; at < line.size();) {
    const auto c = utf8::decode(line.substr(at));
    if (!c.valid) {
      return line_e::not_utf8;
    }
    blank = blank && is_white_space(c.code_point);
    at += c.length;
  }
  return blank ? line_e::blank : line_e::text;
}

// The next line with its line end, or none at the end of input or on a read error.
std::optional<std::string> read_line(std::FILE* input) {
  std::string line;
  for (;;) {
    const int c = getc_unlocked(input);
    if (c == EOF) {
      if (std::ferror(input) || line.empty()) {
        return std::nullopt;
      }
      return line;
    }
    line += static_cast<char>(c);
    if (c == '\n') {
      return line;
    }
  }
}

} // namespace

stdin_end_e read_presence_lines(presence_writer_t writer, bool watch_stdin, const log_fn_t& log_fn,
                                std::FILE* input) {
  // Held for the thread's whole life: nothing else in the process reads this input meanwhile.
  flockfile(input);
  while (auto read = read_line(input)) {
    std::string_view line = *read;
    // Only a line feed ends a line; a carriage return right before it goes with it.
    if (!line.empty() && line.back() == '\n') {
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
    }
    const line_e kind = classify(*read);
    if (kind == line_e::not_utf8) {
      break;
    }
    if (kind == line_e::blank) {
      continue;
    }
    auto message = link_proto::presence_message(line);
    if (!message.ok()) {
      log(log_fn, log_level_e::warn, "ignoring an invalid stdin line: " + message.error().text);
      continue;
    }
    if (writer.offer(std::move(message.get()))) {
      log(log_fn, log_level_e::info, "host presence updated");
    }
  }
  funlockfile(input);
  if (watch_stdin) {
    log(log_fn, log_level_e::info, "stdin closed; exiting");
    return stdin_end_e::exit_process;
  }
  return stdin_end_e::closed;
}

} // namespace link_client::tunnel
