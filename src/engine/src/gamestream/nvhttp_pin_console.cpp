// The PIN typed on the console (flag -0). Pairing requests queue for it; a thread of its own
// prompts for each in turn and reads one line from standard input, so that neither the
// host service nor anything else waits on the console.
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <poll.h>
#include <unistd.h>

#include "core/logging.h"
#include "gamestream/nvhttp_internal.h"
#include "platform/common.h"

namespace nvhttp {

namespace {

using namespace std::chrono_literals;

struct console_request_t {
  std::string uniqueid;
  std::string pairing_id;
};

std::mutex console_mutex;
std::condition_variable_any console_cv;
std::deque<console_request_t> console_queue;

// Reads standard input line by line, giving up between lines when asked to stop.
class line_reader_t {
public:
  // The next line without its end, or nothing at the end of input or when stopped.
  std::optional<std::string> next(std::stop_token stop) {
    while (true) {
      if (const auto end = buffered_.find('\n'); end != std::string::npos) {
        auto line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
        }
        return line;
      }
      if (closed_ || stop.stop_requested()) {
        return std::nullopt;
      }
      pollfd pfd{STDIN_FILENO, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, 250);
      if (ready < 0 && errno != EINTR) {
        closed_ = true;
      }
      if (ready <= 0) {
        continue;
      }
      char chunk[256];
      const auto n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n > 0) {
        buffered_.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        closed_ = true;
      }
    }
  }

private:
  std::string buffered_;
  bool closed_ = false;
};

void read_console_pins(std::stop_token stop) {
  platf::set_thread_name("nvhttp::pin");
  line_reader_t reader;
  while (true) {
    console_request_t request;
    {
      std::unique_lock lock{console_mutex};
      if (!console_cv.wait(lock, stop, [] { return !console_queue.empty(); })) {
        return;
      }
      request = std::move(console_queue.front());
      console_queue.pop_front();
    }
    std::cout << "Please insert pin: " << std::flush;
    const auto line = reader.next(stop);
    if (!line) {
      if (!stop.stop_requested()) {
        TF_LOG(warning) << "Pairing: standard input ended; the console PIN is not available";
      }
      return;
    }
    answer_console_pin(request.uniqueid, request.pairing_id, *line);
  }
}

} // namespace

void queue_console_pin(const std::string& uniqueid, const std::string& pairing_id) {
  {
    std::lock_guard lock{console_mutex};
    console_queue.push_back({uniqueid, pairing_id});
  }
  console_cv.notify_one();
}

std::jthread start_console_pin_reader() {
  {
    std::lock_guard lock{console_mutex};
    console_queue.clear();
  }
  return std::jthread{read_console_pins};
}

} // namespace nvhttp
