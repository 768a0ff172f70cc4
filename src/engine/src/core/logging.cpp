// The engine's log sink: one asynchronous Boost.Log sink writing to standard output and the
// log file, plus the bridge that routes FFmpeg's own log lines into it (the display
// library's bridge is installed by the display service).
//
// The sink is bounded both ways: records wait in a queue of limited length (a flood of
// records from a hostile peer must not grow memory without end; what does not fit is
// counted, dropped and reported in one line), and the file is rotated by size while the
// engine runs, so the log cannot fill the disk. The file is readable by its owner only: at
// debug level it holds session connect data.
#include "core/logging.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/sinks/async_frontend.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unbounded_fifo_queue.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/utility/exception_handler.hpp>
#include <boost/make_shared.hpp>

#include "atomic_file/atomic_file.h"
#include "core/file_handler.h"

extern "C" {
#include <libavutil/log.h>
}

logging::logger_t verbose{0};
logging::logger_t debug{1};
logging::logger_t info{2};
logging::logger_t warning{3};
logging::logger_t error{4};
logging::logger_t fatal{5};

namespace logging {
namespace bl = boost::log;
namespace {

class file_backend_t;
// The queue itself is unbounded; submit() keeps it within limits_t::max_queued_records.
using text_sink = bl::sinks::asynchronous_sink<file_backend_t, bl::sinks::unbounded_fifo_queue>;

// Every severity is below this, so nothing passes while no sink exists or when the
// configured level is above fatal.
constexpr int silent_level = INT_MAX;
constexpr int max_severity = 5;
constexpr std::size_t av_line_size = 1024;

std::mutex sink_mutex; // guards sink; init and deinit run on the main thread only
boost::shared_ptr<text_sink> sink;
std::atomic<int> min_level{silent_level};

// Set only under observer_mutex; read without it just to skip the lock while none is set.
std::atomic<observer_t> observer{nullptr};
// Held around every call of the observer, so that the one who removes it may then destroy
// what it observed into: no call is still running once set_observer returns.
std::mutex observer_mutex;
void* observer_user = nullptr;

// FFmpeg's line formatter keeps this across calls to know when a new line starts.
int av_print_prefix = 1;

const char* severity_word(int severity) {
  static const char* const words[] = {
      "Verbose: ", "Debug: ", "Info: ", "Warning: ", "Error: ", "Fatal: "};
  return severity >= 0 && severity <= max_severity ? words[severity] : "";
}

// Records handed to the sink and not yet written, and those dropped because too many were.
std::atomic<std::size_t> queued{0};
std::atomic<std::size_t> queue_limit{limits_t{}.max_queued_records};
std::atomic<std::uint64_t> dropped{0};

// "[YYYY-MM-DD HH:MM:SS.mmm]: " for the current local time.
std::string stamp_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch());
  auto ms = static_cast<unsigned>((micros.count() % 1000000 + 1000000) % 1000000 / 1000);

  char stamp[64];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S.", &local);
  std::snprintf(stamp + n, sizeof stamp - n, "%03u", ms);
  return std::string{"["} + stamp + "]: ";
}

// Opens the log file for writing from its start, owner-only; -1 when it cannot be opened.
int open_log_file(const std::string& path) {
  if (path.empty()) {
    return -1;
  }
  // Never through a link planted at the log's name: that would truncate and narrow the
  // rights of whatever file it names. The link goes and a file of our own takes its place.
  const int fd = atomic_file::open_not_through_link(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    // An older file keeps its mode through O_TRUNC.
    ::fchmod(fd, 0600);
  }
  return fd;
}

// Writes each formatted line to standard output and the file, on the sink's own thread.
class file_backend_t
    : public bl::sinks::basic_formatted_sink_backend<char, bl::sinks::synchronized_feeding> {
public:
  file_backend_t(std::string path, std::uint64_t max_file_bytes)
      : path_{std::move(path)}, max_file_bytes_{max_file_bytes}, fd_{open_log_file(path_)} {}
  ~file_backend_t() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  file_backend_t(const file_backend_t&) = delete;
  file_backend_t& operator=(const file_backend_t&) = delete;

  void consume(const bl::record_view&, const string_type& line) {
    write_line(line);
    queued.fetch_sub(1, std::memory_order_relaxed);
    // Once the queue has room again, say what was lost while it had none.
    if (queued.load(std::memory_order_relaxed) <= queue_limit.load() / 2) {
      if (const auto lost = dropped.exchange(0); lost > 0) {
        write_line(stamp_now() + "Warning: Log queue full: " + std::to_string(lost) +
                   " lines dropped");
      }
    }
  }

private:
  void write_line(std::string line) {
    // FFmpeg ends its lines itself; a break is added only where one is missing.
    if (line.empty() || line.back() != '\n') {
      line += '\n';
    }
    std::cout << line << std::flush;
    if (fd_ < 0) {
      return;
    }
    if (written_ + line.size() > max_file_bytes_ && written_ > 0) {
      rotate();
    }
    if (fd_ >= 0 && file_handler::write_all(fd_, line)) {
      written_ += line.size();
    }
  }

  void rotate() {
    ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    try {
      ec = rotate_log_file(path_);
    } catch (const std::exception& e) {
      std::cerr << "Failed to rotate log file '" << path_ << "': " << e.what() << '\n';
    }
    if (ec) {
      std::cerr << "Failed to rotate log file '" << path_ << "': " << ec.message() << '\n';
    }
    fd_ = open_log_file(path_);
    written_ = 0;
  }

  std::string path_;
  std::uint64_t max_file_bytes_;
  int fd_;
  std::uint64_t written_ = 0;
};

int severity_from_av_level(int level) {
  if (level <= AV_LOG_ERROR) {
    return error.severity;
  }
  if (level <= AV_LOG_WARNING) {
    return warning.severity;
  }
  if (level <= AV_LOG_INFO) {
    return info.severity;
  }
  if (level <= AV_LOG_VERBOSE) {
    return debug.severity;
  }
  return verbose.severity;
}

void av_log_callback(void* ptr, int level, const char* fmt, va_list vl) {
  if (level > av_log_get_level()) {
    return;
  }
  char buffer[av_line_size];
  av_log_format_line(ptr, level, fmt, vl, buffer, sizeof buffer, &av_print_prefix);
  int severity = severity_from_av_level(level);
  if (enabled(severity)) {
    // FFmpeg ends its lines itself; the sink adds a line break only where one is missing.
    submit(severity, buffer);
  }
}

} // namespace

// Runs on the sink's writer thread; the time stamp is taken here, not when the record
// was made.
void formatter(const bl::record_view& rec, bl::formatting_ostream& os) {
  os << stamp_now();

  if (auto severity = bl::extract<int>("Severity", rec)) {
    os << severity_word(*severity);
  }
  if (auto message = rec[bl::expressions::smessage]) {
    os << *message;
  }
}

bool enabled(int severity) noexcept {
  return severity >= min_level.load(std::memory_order_relaxed) ||
         observer.load(std::memory_order_relaxed) != nullptr;
}

int min_log_level() noexcept {
  return min_level.load(std::memory_order_relaxed);
}

void submit(int severity, std::string message) {
  // Called from record destructors: nothing may escape.
  try {
    if (observer.load(std::memory_order_relaxed)) {
      std::lock_guard held{observer_mutex};
      if (auto obs = observer.load(std::memory_order_relaxed)) {
        obs(severity, message, observer_user);
      }
    }
    if (severity < min_level.load(std::memory_order_relaxed)) {
      return;
    }
    thread_local bl::sources::severity_logger<int> source;
    if (auto rec = source.open_record(bl::keywords::severity = severity)) {
      if (queued.fetch_add(1, std::memory_order_relaxed) >= queue_limit.load()) {
        queued.fetch_sub(1, std::memory_order_relaxed);
        dropped.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      bl::record_ostream strm{rec};
      strm << message;
      strm.flush();
      source.push_record(std::move(rec));
    }
  } catch (...) {
  }
}

std::error_code rotate_log_file(const std::string& path) {
  namespace fs = std::filesystem;
  constexpr int kept = 5;
  auto numbered = [&](int n) { return fs::path{path + "." + std::to_string(n)}; };

  std::error_code ec;
  fs::remove(numbered(kept), ec);
  if (ec) {
    return ec;
  }
  for (int n = kept - 1; n >= 1; --n) {
    bool present = fs::exists(numbered(n), ec);
    if (ec) {
      return ec;
    }
    if (present) {
      fs::rename(numbered(n), numbered(n + 1), ec);
      if (ec) {
        return ec;
      }
    }
  }
  bool present = fs::exists(fs::path{path}, ec);
  if (ec) {
    return ec;
  }
  if (present) {
    fs::rename(fs::path{path}, numbered(1), ec);
    // A file written by an older version may be readable by others. A link planted at the
    // log's name moved along as a link: the file it names is not ours to change.
    if (!ec && fs::is_regular_file(fs::symlink_status(numbered(1), ec))) {
      fs::permissions(numbered(1), fs::perms::owner_read | fs::perms::owner_write, ec);
    }
  }
  return ec;
}

void setup_av_logging(int min_log_level) {
  av_log_set_level(min_log_level <= 0 ? AV_LOG_DEBUG : AV_LOG_QUIET);
  av_log_set_callback(av_log_callback);
}

deinit_t::~deinit_t() {
  deinit();
}

std::unique_ptr<deinit_t> init(int min_log_level, const std::string& log_file, limits_t limits) {
  // init may run again: the earlier sink is flushed and dropped first.
  deinit();

  // Without a path there is nothing to rotate, and ".1" .. ".5" would name files in the
  // working folder.
  if (!log_file.empty()) {
    std::error_code ec;
    try {
      ec = rotate_log_file(log_file);
    } catch (const std::exception& e) {
      std::cerr << "Failed to rotate log file '" << log_file << "': " << e.what() << '\n';
    }
    if (ec) {
      std::cerr << "Failed to rotate log file '" << log_file << "': " << ec.message() << '\n';
    }
  }

  setup_av_logging(min_log_level);

  // A file that cannot be opened leaves standard output alone.
  auto backend = boost::make_shared<file_backend_t>(log_file, limits.max_file_bytes);
  queued = 0;
  dropped = 0;
  queue_limit = std::max<std::size_t>(limits.max_queued_records, 1);

  int level = min_log_level > max_severity ? silent_level : min_log_level;
  auto new_sink = boost::make_shared<text_sink>(backend);
  new_sink->set_filter([level](const bl::attribute_value_set& attrs) {
    auto severity = attrs["Severity"].extract<int>();
    return severity && *severity >= level;
  });
  new_sink->set_formatter(&formatter);
  new_sink->set_exception_handler(bl::make_exception_suppressor());
  bl::core::get()->add_sink(new_sink);

  {
    std::lock_guard lock{sink_mutex};
    sink = std::move(new_sink);
  }
  min_level = level;
  return std::make_unique<deinit_t>();
}

void deinit() {
  boost::shared_ptr<text_sink> old;
  {
    std::lock_guard lock{sink_mutex};
    old = std::move(sink);
  }
  if (!old) {
    return;
  }
  min_level = silent_level;
  old->flush();
  bl::core::get()->remove_sink(old);
  old->stop();
  // Records queued between the first flush and the removal.
  old->flush();
}

void log_flush() {
  boost::shared_ptr<text_sink> current;
  {
    std::lock_guard lock{sink_mutex};
    current = sink;
  }
  if (current) {
    current->flush();
  }
}

void print_help(const char* name) {
  std::cout << "Usage: " << name << " [options] [/path/to/configuration_file] [--cmd]" << std::endl
            << "    Any configurable option can be overwritten with: \"name=value\"" << std::endl
            << std::endl
            << "    Note: The configuration will be created if it doesn't exist." << std::endl
            << std::endl
            << "    --help                    | print help" << std::endl
            << "    --creds username password | set user credentials for the Web manager"
            << std::endl
            << "    --version                 | print the version of brindlow" << std::endl
            << std::endl
            << "    flags" << std::endl
            << "        -0 | Read PIN from stdin" << std::endl
            << "        -1 | Do not load previously saved state and do retain any state after "
               "shutdown"
            << std::endl
            << "           | Effectively starting as if for the first time without overwriting "
               "any pairings with your devices"
            << std::endl
            << "        -2 | Force replacement of headers in video stream" << std::endl
            << "        -p | Enable/Disable UPnP" << std::endl
            << std::endl;
}

std::string bracket(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result += '[';
  result += text;
  result += ']';
  return result;
}

std::wstring bracket(std::wstring_view text) {
  std::wstring result;
  result.reserve(text.size() + 2);
  result += L'[';
  result += text;
  result += L']';
  return result;
}

void set_observer(observer_t obs, void* user) {
  std::lock_guard held{observer_mutex};
  observer_user = user;
  observer.store(obs, std::memory_order_relaxed);
}

void write_min_max_avg(const logger_t& logger, std::string_view name, std::string_view units,
                       double min, double max, double avg) {
  TF_LOG(logger) << name << " (min/max/avg): " << stat_trackers::two_digits_after_decimal(min)
                 << units << '/' << stat_trackers::two_digits_after_decimal(max) << units << '/'
                 << stat_trackers::two_digits_after_decimal(avg) << units;
}

} // namespace logging

namespace stat_trackers {
std::string two_digits_after_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}
} // namespace stat_trackers
