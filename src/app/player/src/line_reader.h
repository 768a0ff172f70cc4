#pragma once
// A player's standard output read as lines: "\n" ends a line and a "\r" before it goes; a
// line longer than the bound is skipped whole; a line that isn't UTF-8 ends the output.

#include "core/wait_clock.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace player {

class LineReader {
public:
  using clock = std::chrono::steady_clock;
  enum class Next { line, end, deadline };

  // Owns `fd`; deadlines are on `time`.
  LineReader(int fd, std::size_t bound, core::WaitClock& time = core::WaitClock::steady());
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // The next line into `line`; `end` at the end of the output or a read error (for good);
  // `deadline` when it passes first.
  Next next(std::string& line, std::optional<clock::time_point> deadline);

private:
  // Takes one whole line out of the buffer when it holds one.
  bool take_line(std::string& line);
  // Reads more; false at the deadline.
  bool fill(std::optional<clock::time_point> deadline);

  int m_fd;
  std::size_t m_bound;
  core::WaitClock& m_time;
  std::string m_buffer;
  std::size_t m_scanned = 0; // bytes of m_buffer known to hold no "\n"
  bool m_skipping = false;   // inside a line past the bound
  bool m_ended = false;
};

} // namespace player
