#pragma once
// Engine logging front end. Kept free of Boost.Log so that every module can include it
// cheaply; the sink, formatter and bridges live in logging.cpp.
//
//   TF_LOG(info) << "Starting " << name;
//
// A record below the minimum level (or before logging::init) is never built.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/stat_trackers.h"

namespace logging {

// One of the six process-wide severity loggers; the value is its fixed severity.
struct logger_t {
  int severity;
};

// True when a record of this severity would be written (or observed by a test hook).
bool enabled(int severity) noexcept;

// The minimum severity that reaches the sink: the level given to the last init, or a value
// above every severity while no sink exists.
int min_log_level() noexcept;

// Hands a finished record to the sink.
void submit(int severity, std::string message);

// One record: collects the message and submits it when the full expression ends.
class record_t {
public:
  explicit record_t(int severity) : severity_{severity} {}
  record_t(const record_t&) = delete;
  record_t& operator=(const record_t&) = delete;
  ~record_t() { submit(severity_, std::move(stream_).str()); }
  std::ostream& stream() { return stream_; }

private:
  int severity_;
  std::ostringstream stream_;
};

} // namespace logging

extern logging::logger_t verbose;
extern logging::logger_t debug;
extern logging::logger_t info;
extern logging::logger_t warning;
extern logging::logger_t error;
extern logging::logger_t fatal;

#define TF_LOG(lg)                                                                                 \
  if (!::logging::enabled((lg).severity)) {                                                        \
  } else                                                                                           \
    ::logging::record_t{(lg).severity}.stream()

namespace logging {

class deinit_t {
public:
  ~deinit_t();
};

// How much the sink may hold: records waiting to be written (more are counted, dropped and
// reported in one line once there is room), and bytes in the log file before it is rotated.
struct limits_t {
  std::size_t max_queued_records = 10000;
  std::uint64_t max_file_bytes = 16ull * 1024 * 1024;
};

// Sets up the console and file sink; never fails (problems go to standard error). A value
// above 5 silences the sink. Main thread only; a second call replaces the first sink. The
// file is created owner-only.
[[nodiscard]] std::unique_ptr<deinit_t> init(int min_log_level, const std::string& log_file,
                                             limits_t limits = {});
// Flushes and drops the sink; safe without one.
void deinit();
// Blocks until every queued record is written; returns at once without a sink.
void log_flush();

// Moves path to path.1, path.1 to path.2 and so on, keeping five older files.
std::error_code rotate_log_file(const std::string& path);

// Routes FFmpeg's own log lines into the engine's log.
void setup_av_logging(int min_log_level);

void print_help(const char* name);

std::string bracket(std::string_view text);
std::wstring bracket(std::wstring_view text);

// Test hook: every enabled record is also handed to this callback, synchronously, on the
// thread that made it, one call at a time. Set an empty function to remove it: once this
// returns, no call of the previous callback is still running, so its user data may go. The
// callback must neither log nor set the observer.
using observer_t = void (*)(int severity, const std::string& message, void* user);
void set_observer(observer_t observer, void* user);

// Writes "name (min/max/avg): 1.00ms/6.00ms/3.00ms" at the logger's severity.
void write_min_max_avg(const logger_t& logger, std::string_view name, std::string_view units,
                       double min, double max, double avg);

// Turns a per-frame measurement into one summary line per interval. Whether it measures at
// all is settled at construction; a disabled instance costs one flag test per call.
template <class T> class min_max_avg_periodic_logger {
public:
  min_max_avg_periodic_logger(const logger_t& logger, std::string_view name, std::string_view units,
                              std::chrono::seconds interval)
      : logger_{logger}, name_{name}, units_{units}, interval_{interval}, enabled_{enabled(
                                                                              logger.severity)} {}

  void collect_and_log(const T& value) {
    if (!enabled_) {
      return;
    }
    tracker_.collect_and_callback_on_interval(
        value,
        [this](T min, T max, double avg) {
          write_min_max_avg(logger_, name_, units_, static_cast<double>(min),
                            static_cast<double>(max), avg);
        },
        interval_);
  }

  bool is_enabled() const { return enabled_; }

private:
  const logger_t& logger_;
  std::string name_;
  std::string units_;
  std::chrono::seconds interval_;
  bool enabled_;
  stat_trackers::min_max_avg_tracker<T> tracker_;
};

// Summarises the time between a mark and a later point, in milliseconds.
class time_delta_periodic_logger {
public:
  using time_point = std::chrono::steady_clock::time_point;

  time_delta_periodic_logger(const logger_t& logger, std::string_view name,
                             std::chrono::seconds interval)
      : logger_{logger, name, "ms", interval} {}

  void mark(time_point t) {
    if (logger_.is_enabled()) {
      mark_ = t;
    }
  }

  void log_since_mark(time_point t) {
    if (logger_.is_enabled()) {
      logger_.collect_and_log(std::chrono::duration<double, std::milli>(t - mark_).count());
    }
  }

  // The same, reading the clock only when enabled.
  void mark_start() {
    if (logger_.is_enabled()) {
      mark_ = std::chrono::steady_clock::now();
    }
  }

  void mark_end_and_log() {
    if (logger_.is_enabled()) {
      log_since_mark(std::chrono::steady_clock::now());
    }
  }

private:
  time_point mark_ = std::chrono::steady_clock::now();
  min_max_avg_periodic_logger<double> logger_;
};

} // namespace logging
