#include "core/log_gate.h"
#include "core/log_text.h"
#include "core/logging.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in{text};
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The text after a "[YYYY-MM-DD HH:MM:SS.mmm]: " stamp, or nothing when the stamp is off.
std::optional<std::string> after_stamp(const std::string& line) {
  const std::string shape = "[dddd-dd-dd dd:dd:dd.ddd]: ";
  if (line.size() < shape.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                              : line[i] == shape[i];
    if (!ok) {
      return std::nullopt;
    }
  }
  return line.substr(shape.size());
}

// Collects records through the test hook.
struct observed_t {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> records;

  static void hook(int severity, const std::string& message, void* user) {
    auto* self = static_cast<observed_t*>(user);
    std::lock_guard lock{self->mutex};
    self->records.emplace_back(severity, message);
  }
  std::vector<std::pair<int, std::string>> take() {
    std::lock_guard lock{mutex};
    return std::move(records);
  }
};

class logging_test : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tf_logging_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = dir_ / "brindlow.log";
  }
  void TearDown() override {
    logging::set_observer(nullptr, nullptr);
    logging::deinit();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  fs::path log_;
};

TEST_F(logging_test, rotation_keeps_five_predecessors) {
  std::ofstream{log_} << "current";
  for (int n = 1; n <= 5; ++n) {
    std::ofstream{log_.string() + "." + std::to_string(n)} << "old" << n;
  }

  ::testing::internal::CaptureStderr();
  auto guard = logging::init(2, log_.string());
  TF_LOG(info) << "fresh";
  logging::log_flush();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(read_file(log_.string() + ".1"), "current");
  for (int n = 2; n <= 5; ++n) {
    EXPECT_EQ(read_file(log_.string() + "." + std::to_string(n)), "old" + std::to_string(n - 1));
  }
  EXPECT_FALSE(fs::exists(log_.string() + ".6"));
  EXPECT_THAT(read_file(log_), HasSubstr("Info: fresh"));
  EXPECT_THAT(read_file(log_), Not(HasSubstr("current")));
}

TEST_F(logging_test, rotation_without_earlier_log_moves_nothing) {
  EXPECT_FALSE(logging::rotate_log_file(log_.string()));
  EXPECT_TRUE(fs::is_empty(dir_));

  // Only a gap in the numbers: .2 moves up, nothing else appears.
  std::ofstream{log_.string() + ".2"} << "two";
  EXPECT_FALSE(logging::rotate_log_file(log_.string()));
  EXPECT_FALSE(fs::exists(log_.string() + ".1"));
  EXPECT_FALSE(fs::exists(log_.string() + ".2"));
  EXPECT_EQ(read_file(log_.string() + ".3"), "two");
}

TEST_F(logging_test, rotation_failure_is_reported_and_logging_goes_on) {
  // A non-empty folder in place of the oldest file cannot be removed.
  fs::create_directories(log_.string() + ".5/keep");
  std::ofstream{log_} << "current";

  ::testing::internal::CaptureStderr();
  auto guard = logging::init(2, log_.string());
  TF_LOG(info) << "still logging";
  logging::log_flush();
  auto err = ::testing::internal::GetCapturedStderr();

  EXPECT_THAT(err, ::testing::StartsWith("Failed to rotate log file '" + log_.string() + "': "));
  EXPECT_EQ(err.back(), '\n');
  auto text = read_file(log_);
  EXPECT_THAT(text, HasSubstr("Info: still logging"));
  EXPECT_THAT(text, Not(HasSubstr("current")));
}

TEST_F(logging_test, line_format_and_severity_words) {
  auto guard = logging::init(0, log_.string());
  TF_LOG(verbose) << "v";
  TF_LOG(debug) << "d";
  TF_LOG(info) << "Starting";
  TF_LOG(warning) << "w " << 42;
  TF_LOG(error) << "e";
  TF_LOG(fatal) << "f";
  logging::submit(9, "no word for this one");
  TF_LOG(info) << "";
  TF_LOG(info) << "ends with its own break\n";
  logging::log_flush();

  auto lines = lines_of(read_file(log_));
  std::vector<std::string> bodies{
      "Verbose: v",           "Debug: d", "Info: Starting",
      "Warning: w 42",        "Error: e", "Fatal: f",
      "no word for this one", "Info: ",   "Info: ends with its own break"};
  ASSERT_EQ(lines.size(), bodies.size()) << read_file(log_);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto body = after_stamp(lines[i]);
    ASSERT_TRUE(body) << lines[i];
    EXPECT_EQ(*body, bodies[i]);
  }
}

TEST_F(logging_test, level_filter_per_minimum) {
  struct case_t {
    int min_level;
    std::vector<std::string> expected_words;
  };
  const std::vector<case_t> cases{
      {0, {"Verbose", "Debug", "Info", "Warning", "Error", "Fatal"}},
      {2, {"Info", "Warning", "Error", "Fatal"}},
      {5, {"Fatal"}},
      {6, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("min_log_level " + std::to_string(c.min_level));
    ::testing::internal::CaptureStdout();
    auto guard = logging::init(c.min_level, log_.string());
    for (auto* lg : {&verbose, &debug, &info, &warning, &error, &fatal}) {
      TF_LOG(*lg) << "record";
    }
    logging::log_flush();
    auto out = ::testing::internal::GetCapturedStdout();
    auto file = read_file(log_);
    guard.reset();

    EXPECT_EQ(out, file);
    auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), c.expected_words.size()) << file;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_THAT(lines[i], HasSubstr("]: " + c.expected_words[i] + ": record"));
    }
  }
}

TEST_F(logging_test, records_below_the_level_are_never_built) {
  auto guard = logging::init(3, log_.string());
  int built = 0;
  auto count = [&] { return ++built; };
  TF_LOG(info) << count();
  TF_LOG(debug) << count();
  EXPECT_EQ(built, 0);
  TF_LOG(warning) << count();
  EXPECT_EQ(built, 1);
  EXPECT_FALSE(logging::enabled(2));
  EXPECT_TRUE(logging::enabled(3));
  EXPECT_EQ(logging::min_log_level(), 3);
}

TEST_F(logging_test, nothing_is_written_without_a_sink) {
  EXPECT_FALSE(logging::enabled(5));
  logging::log_flush(); // returns at once
  logging::deinit();    // and so does this

  auto guard = logging::init(0, log_.string());
  guard.reset();
  TF_LOG(fatal) << "after deinit";
  logging::log_flush();
  EXPECT_EQ(read_file(log_), "");
}

TEST_F(logging_test, ffmpeg_lines_keep_one_break_and_mapped_severity) {
  auto guard = logging::init(0, log_.string());
  EXPECT_EQ(av_log_get_level(), AV_LOG_DEBUG);
  av_log(nullptr, AV_LOG_ERROR, "an error %d\n", 1);
  av_log(nullptr, AV_LOG_WARNING, "a warning\n");
  av_log(nullptr, AV_LOG_INFO, "some info\n");
  av_log(nullptr, AV_LOG_VERBOSE, "chatter\n");
  av_log(nullptr, AV_LOG_DEBUG, "details\n");
  av_log(nullptr, AV_LOG_TRACE, "trace is above the FFmpeg level\n");
  logging::log_flush();

  auto text = read_file(log_);
  auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_THAT(lines[0], ::testing::EndsWith("]: Error: an error 1"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("]: Warning: a warning"));
  EXPECT_THAT(lines[2], ::testing::EndsWith("]: Info: some info"));
  EXPECT_THAT(lines[3], ::testing::EndsWith("]: Debug: chatter"));
  EXPECT_THAT(lines[4], ::testing::EndsWith("]: Verbose: details"));
  EXPECT_THAT(text, Not(HasSubstr("\n\n")));
}

TEST_F(logging_test, ffmpeg_is_quiet_above_debug) {
  auto guard = logging::init(2, log_.string());
  EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET);
  av_log(nullptr, AV_LOG_ERROR, "an error\n");
  logging::log_flush();
  EXPECT_EQ(read_file(log_), "");
}

TEST_F(logging_test, second_init_replaces_the_sink) {
  auto first = log_;
  auto second = dir_ / "other.log";
  auto guard = logging::init(2, first.string());
  TF_LOG(info) << "one";
  auto guard2 = logging::init(2, second.string());
  TF_LOG(info) << "two";
  logging::log_flush();
  EXPECT_THAT(read_file(first), HasSubstr("Info: one"));
  EXPECT_THAT(read_file(first), Not(HasSubstr("two")));
  EXPECT_THAT(read_file(second), HasSubstr("Info: two"));
  EXPECT_THAT(read_file(second), Not(HasSubstr("one")));
}

TEST_F(logging_test, unopenable_file_leaves_standard_output) {
  auto missing = dir_ / "no" / "such" / "folder" / "brindlow.log";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto guard = logging::init(2, missing.string());
  TF_LOG(info) << "console only";
  logging::log_flush();
  auto err = ::testing::internal::GetCapturedStderr();
  auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("Info: console only\n"));
  EXPECT_EQ(err, "");
}

// A link planted at the log's name: the file it names keeps its bytes and rights, and the log
// goes to a file of its own.
TEST_F(logging_test, a_link_at_the_log_file_is_not_written_through) {
  const auto target = dir_ / "someone-elses";
  {
    std::ofstream{target} << "theirs";
  }
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  fs::create_symlink(target, log_);
  ::testing::internal::CaptureStdout();
  {
    auto guard = logging::init(2, log_.string());
    TF_LOG(info) << "into our own file";
    logging::log_flush();
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_file(target), "theirs");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log_)));
  EXPECT_THAT(read_file(log_), HasSubstr("Info: into our own file\n"));
}

TEST_F(logging_test, lines_from_many_threads_stay_whole) {
  auto guard = logging::init(2, log_.string());
  constexpr int threads = 4;
  constexpr int per_thread = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < per_thread; ++i) {
        TF_LOG(info) << "thread " << t << " line " << i << " of a reasonably long record";
      }
    });
  }
  for (auto& w : workers) {
    w.join();
  }
  logging::log_flush();

  auto lines = lines_of(read_file(log_));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
  std::vector<int> next(threads, 0);
  for (const auto& line : lines) {
    auto body = after_stamp(line);
    ASSERT_TRUE(body) << line;
    int t = -1;
    int i = -1;
    int used = 0;
    ASSERT_EQ(std::sscanf(body->c_str(), "Info: thread %d line %d of a reasonably long record%n",
                          &t, &i, &used),
              2)
        << line;
    ASSERT_EQ(static_cast<std::size_t>(used), body->size()) << line;
    ASSERT_TRUE(t >= 0 && t < threads) << line;
    // Each thread's records keep their order.
    EXPECT_EQ(i, next[t]++);
  }
}

TEST_F(logging_test, file_is_owner_only_even_when_it_existed) {
  {
    std::ofstream old{log_};
    old << "earlier\n";
  }
  fs::permissions(log_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  auto guard = logging::init(2, log_.string());
  TF_LOG(info) << "secret-bearing line";
  logging::log_flush();
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(fs::status(log_).permissions(), owner_only);
  // The rotated predecessor is no longer readable by others either.
  EXPECT_EQ(fs::status(dir_ / "brindlow.log.1").permissions(), owner_only);
}

// A long-running engine cannot fill the disk: the file is rotated by size as it grows.
TEST_F(logging_test, file_is_rotated_by_size_while_running) {
  constexpr std::uint64_t limit = 4096;
  auto guard = logging::init(2, log_.string(), {.max_file_bytes = limit});
  const std::string filler(60, 'x');
  for (int i = 0; i < 400; ++i) {
    TF_LOG(info) << "line " << i << ' ' << filler;
  }
  logging::log_flush();
  // Five older files at most, each within the limit; the newest lines are in the current one.
  EXPECT_FALSE(fs::exists(dir_ / "brindlow.log.6"));
  for (int n = 1; n <= 5; ++n) {
    const auto older = dir_ / ("brindlow.log." + std::to_string(n));
    ASSERT_TRUE(fs::exists(older)) << n;
    EXPECT_LE(fs::file_size(older), limit) << n;
    EXPECT_EQ(fs::status(older).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_LE(fs::file_size(log_), limit);
  EXPECT_THAT(read_file(log_), HasSubstr("line 399 "));
  EXPECT_THAT(read_file(dir_ / "brindlow.log.1"), Not(HasSubstr("line 399 ")));
}

// A console that stops reading (or a writer far slower than a flood of records) must not
// let the queue grow without end: what does not fit is dropped, counted and reported.
TEST_F(logging_test, full_queue_drops_records_and_says_how_many) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
  std::fflush(stdout);
  const int saved_stdout = ::dup(1);
  ASSERT_GE(saved_stdout, 0);
  ASSERT_EQ(::dup2(pipe_fds[1], 1), 1);
  ::close(pipe_fds[1]);

  constexpr int records = 5000;
  {
    auto guard = logging::init(2, log_.string(), {.max_queued_records = 50});
    // Nobody reads the console yet: the sink's writer soon blocks on it.
    for (int i = 0; i < records; ++i) {
      TF_LOG(info) << "flood " << i;
    }
    std::thread reader{[fd = pipe_fds[0]] {
      char sink[4096];
      while (::read(fd, sink, sizeof sink) > 0) {
      }
    }};
    logging::log_flush();
    logging::deinit();
    std::cout.flush();
    ::dup2(saved_stdout, 1);
    ::close(saved_stdout);
    reader.join();
    ::close(pipe_fds[0]);
  }

  int kept = 0;
  long long reported = 0;
  for (const auto& line : lines_of(read_file(log_))) {
    auto body = after_stamp(line);
    ASSERT_TRUE(body) << line;
    long long n = 0;
    if (body->starts_with("Info: flood ")) {
      ++kept;
    } else if (std::sscanf(body->c_str(), "Warning: Log queue full: %lld lines dropped", &n) == 1) {
      reported += n;
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_GT(reported, 0);
  EXPECT_LT(kept, records);
  EXPECT_EQ(kept + reported, records);
}

// A thread's record is inside the observer when the observer is removed: the removal returns
// only once that call is over, so whatever it writes into may be destroyed right after.
TEST(log_observer, removal_waits_for_the_call_in_flight) {
  using namespace std::chrono_literals;
  struct held_t {
    std::atomic<bool> entered_once{false};
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<bool> finished{false};

    static void hook(int, const std::string&, void* user) {
      auto* self = static_cast<held_t*>(user);
      if (self->entered_once.exchange(true)) {
        return;
      }
      self->entered.set_value();
      self->release.wait();
      self->finished.store(true);
    }
  };
  held_t held;
  std::promise<void> release;
  held.release = release.get_future().share();
  logging::set_observer(&held_t::hook, &held);

  std::thread maker{[] { TF_LOG(info) << "made while the observer goes"; }};
  held.entered.get_future().wait();
  std::promise<bool> removed;
  auto removal = removed.get_future();
  std::thread remover{[&] {
    logging::set_observer(nullptr, nullptr);
    removed.set_value(held.finished.load());
  }};
  // Time for a removal that does not wait to return early; one that waits returns either way
  // only after the release.
  removal.wait_for(200ms);
  release.set_value();
  EXPECT_TRUE(removal.get()) << "the observer was removed while a call was still running";
  remover.join();
  maker.join();
}

TEST(interval_gate, one_line_per_interval_covering_the_held_events) {
  using namespace std::chrono_literals;
  logging::interval_gate_t gate{10s};
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(gate.tick(t0), 1u); // the first event is reported at once
  for (int i = 0; i < 999; ++i) {
    EXPECT_FALSE(gate.tick(t0 + 1s));
  }
  EXPECT_EQ(gate.tick(t0 + 10s), 1000u); // this one and the 999 held back
  EXPECT_FALSE(gate.tick(t0 + 19s));
  EXPECT_EQ(gate.tick(t0 + 20s), 2u);
  EXPECT_EQ(gate.total(), 1003u);
}

// Lines that unauthenticated peers cause: one per kind and address per interval, with the
// count of what it stands for; another address or another kind keeps its own first line.
TEST(keyed_gate, one_line_per_kind_and_address_per_interval) {
  using namespace std::chrono_literals;
  logging::keyed_gate_t gate{10s};
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  const struct {
    const char* kind;
    const char* address;
    std::chrono::seconds at;
    std::optional<std::uint64_t> line;
  } cases[] = {
      {"auth", "10.0.0.1", 0s, 1},  {"auth", "10.0.0.1", 1s, {}}, {"auth", "10.0.0.1", 9s, {}},
      {"auth", "10.0.0.2", 9s, 1},  {"lease", "10.0.0.1", 9s, 1}, {"auth", "10.0.0.1", 10s, 3},
      {"auth", "10.0.0.2", 12s, {}}, {"auth", "10.0.0.2", 19s, 2}, {"auth", "10.0.0.1", 25s, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gate.tick(c.kind, c.address, t0 + c.at), c.line)
        << c.kind << " " << c.address << " at " << c.at.count() << " s";
  }
}

// A peer rotating addresses fills the table once; then its kind shares one gate, and keys
// whose interval passed make room again.
TEST(keyed_gate, rotating_addresses_stay_bounded) {
  using namespace std::chrono_literals;
  logging::keyed_gate_t gate{10s, 4};
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  int lines = 0;
  for (int i = 0; i < 1000; ++i) {
    lines += gate.tick("auth", "10.0.1." + std::to_string(i), t0 + 1s).has_value() ? 1 : 0;
  }
  EXPECT_EQ(lines, 5); // four keys of their own, then the shared one
  EXPECT_EQ(gate.tick("auth", "10.0.2.1", t0 + 11s), 1u);
  EXPECT_EQ(logging::times_since_last(1), "");
  EXPECT_EQ(logging::times_since_last(996), " (996 times since the last such line)");
}

TEST(logging_text, print_help_lines) {
  ::testing::internal::CaptureStdout();
  logging::print_help("tallowfen-engine");
  auto out = ::testing::internal::GetCapturedStdout();
  const std::string expected =
      "Usage: tallowfen-engine [options] [/path/to/configuration_file] [--cmd]\n"
      "    Any configurable option can be overwritten with: \"name=value\"\n"
      "\n"
      "    Note: The configuration will be created if it doesn't exist.\n"
      "\n"
      "    --help                    | print help\n"
      "    --creds username password | set user credentials for the Web manager\n"
      "    --version                 | print the version of brindlow\n"
      "\n"
      "    flags\n"
      "        -0 | Read PIN from stdin\n"
      "        -1 | Do not load previously saved state and do retain any state after shutdown\n"
      "           | Effectively starting as if for the first time without overwriting any "
      "pairings with your devices\n"
      "        -2 | Force replacement of headers in video stream\n"
      "        -p | Enable/Disable UPnP\n"
      "\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(lines_of(out).size(), 16u);
}

TEST(logging_text, bracket) {
  EXPECT_EQ(logging::bracket("name"), "[name]");
  EXPECT_EQ(logging::bracket(""), "[]");
  EXPECT_EQ(logging::bracket(L"wide"), L"[wide]");
}

// --- periodic statistics -----------------------------------------------------------------

TEST(stat_tracker, first_sample_opens_the_window_and_closing_sample_opens_the_next) {
  stat_trackers::min_max_avg_tracker<double> tracker;
  std::vector<std::tuple<double, double, double>> calls;
  auto cb = [&](double mn, double mx, double avg) { calls.emplace_back(mn, mx, avg); };
  using namespace std::chrono_literals;

  // A zero interval closes the window on the next sample that arrives any later.
  tracker.collect_and_callback_on_interval(1, cb, 0s);
  EXPECT_TRUE(calls.empty());
  std::this_thread::sleep_for(2ms);
  tracker.collect_and_callback_on_interval(-4, cb, 0s);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_tuple(1.0, 1.0, 1.0));
  std::this_thread::sleep_for(2ms);
  tracker.collect_and_callback_on_interval(7, cb, 0s);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], std::make_tuple(-4.0, -4.0, -4.0));

  // A long interval keeps folding samples into one window.
  stat_trackers::min_max_avg_tracker<double> slow;
  for (double v : {1.0, 2.0, 6.0}) {
    slow.collect_and_callback_on_interval(v, cb, 3600s);
  }
  EXPECT_EQ(calls.size(), 2u);
}

TEST(periodic_logger, writes_one_summary_per_window) {
  using namespace std::chrono_literals;
  observed_t observed;
  logging::set_observer(&observed_t::hook, &observed);

  logging::min_max_avg_periodic_logger<double> logger{debug, "Frame processing latency", "ms", 1s};
  ASSERT_TRUE(logger.is_enabled());
  for (double v : {1.0, 2.0, 6.0}) {
    logger.collect_and_log(v);
  }
  EXPECT_TRUE(observed.take().empty());
  std::this_thread::sleep_for(1200ms);
  logger.collect_and_log(100.0); // closes the window and opens the next
  auto records = observed.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, debug.severity);
  EXPECT_EQ(records[0].second, "Frame processing latency (min/max/avg): 1.00ms/6.00ms/3.00ms");

  std::this_thread::sleep_for(1200ms);
  logger.collect_and_log(0.0);
  records = observed.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].second,
            "Frame processing latency (min/max/avg): 100.00ms/100.00ms/100.00ms");
  logging::set_observer(nullptr, nullptr);
}

TEST(periodic_logger, time_delta_reports_milliseconds) {
  using namespace std::chrono_literals;
  observed_t observed;
  logging::set_observer(&observed_t::hook, &observed);

  logging::time_delta_periodic_logger logger{debug, "Network: each FEC block latency", 1s};
  auto t0 = std::chrono::steady_clock::now();
  logger.mark(t0);
  logger.log_since_mark(t0 + 5ms);
  logger.mark(t0 + 10ms);
  logger.log_since_mark(t0 + 10ms + 15500us);
  std::this_thread::sleep_for(1200ms);
  logger.mark_start();
  logger.mark_end_and_log();
  auto records = observed.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].second,
            "Network: each FEC block latency (min/max/avg): 5.00ms/15.50ms/10.25ms");
  logging::set_observer(nullptr, nullptr);
}

TEST(periodic_logger, disabled_at_construction_stays_disabled) {
  using namespace std::chrono_literals;
  // No sink and no observer: the level is above every logger.
  logging::min_max_avg_periodic_logger<double> logger{fatal, "never", "ms", 1s};
  logging::time_delta_periodic_logger delta{fatal, "never either", 1s};
  EXPECT_FALSE(logger.is_enabled());

  observed_t observed;
  logging::set_observer(&observed_t::hook, &observed);
  logger.collect_and_log(1.0);
  delta.mark_start();
  delta.mark_end_and_log();
  std::this_thread::sleep_for(1200ms);
  logger.collect_and_log(2.0);
  delta.mark_start();
  delta.mark_end_and_log();
  EXPECT_TRUE(observed.take().empty());
  logging::set_observer(nullptr, nullptr);
}

} // namespace

TEST(log_text, outside_text_cannot_start_a_line_of_its_own) {
  struct case_t {
    const char* name;
    std::string text;
    std::string logged;
  } const cases[] = {
      {"plain text stays", "Desktop (main screen)", "Desktop (main screen)"},
      {"a forged line", "Game\n[2027-01-01 00:00:00.000]: Info: Kestrove: hosting on",
       "Game\\n[2027-01-01 00:00:00.000]: Info: Kestrove: hosting on"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"other controls as hexadecimal", std::string{"a\0b\x1b[31mc\x7f", 10},
       "a\\x00b\\x1b[31mc\\x7f"},
      {"a backslash is doubled, so an escape cannot be faked", "C:\\x0a", "C:\\\\x0a"},
      {"UTF-8 stays", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logging::escaped(c.text), c.logged) << c.name;
  }
}
