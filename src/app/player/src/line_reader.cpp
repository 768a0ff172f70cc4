#include "line_reader.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include <utf8/utf8.h>

namespace player {

LineReader::LineReader(int fd, std::size_t bound, core::WaitClock& time)
    : m_fd(fd), m_bound(bound), m_time(time) {}

LineReader::~LineReader() {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

bool LineReader::take_line(std::string& line) {
  while (true) {
    const auto newline = m_buffer.find('\n', m_scanned);
    if (newline == std::string::npos) {
      if (m_skipping || m_buffer.size() > m_bound) {
        // Past the bound: keep none of it until the line ends.
        m_skipping = true;
        m_buffer.clear();
      }
      m_scanned = m_buffer.size();
      return false;
    }
    const bool skip = m_skipping || newline > m_bound;
    m_skipping = false;
    if (!skip) {
      line.assign(m_buffer, 0, newline);
    }
    m_buffer.erase(0, newline + 1);
    m_scanned = 0;
    if (!skip) {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return true;
    }
  }
}

bool LineReader::fill(std::optional<clock::time_point> deadline) {
  while (true) {
    if (deadline && m_time.now() >= *deadline) {
      return false;
    }
    pollfd watched{m_fd, POLLIN, 0};
    const int ready = m_time.poll(&watched, 1, deadline.value_or(clock::time_point::max()));
    if (ready < 0 && errno != EINTR) {
      m_ended = true;
      return true;
    }
    if (ready <= 0) {
      continue; // interrupted, or a wait slice passed: the deadline is checked again
    }
    char chunk[65536];
    const auto got = ::read(m_fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got <= 0) {
      m_ended = true;
    } else {
      m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }
}

LineReader::Next LineReader::next(std::string& line, std::optional<clock::time_point> deadline) {
  while (true) {
    if (take_line(line)) {
      if (!utf8::valid(line)) {
        m_ended = true;
        m_buffer.clear();
        return Next::end;
      }
      return Next::line;
    }
    if (m_ended) {
      // A last line without its "\n" still counts.
      if (!m_buffer.empty() && !m_skipping) {
        m_buffer += '\n';
        continue;
      }
      m_buffer.clear();
      return Next::end;
    }
    if (!fill(deadline)) {
      return Next::deadline;
    }
  }
}

} // namespace player
