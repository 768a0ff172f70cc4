#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kp_app/status.h"

using namespace kestrove_player;
using nlohmann::json;

namespace {

std::string number(double x) {
  std::string out;
  status::write_qt_number(out, x);
  return out;
}

class Capture final : public status::StatusSink {
public:
  void line(std::string_view bytes) override { text += bytes; }
  std::string text;
};

} // namespace

TEST(StatusNumber, ShortestGForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {0.001, "0.001"},
      {0.0001, "1e-04"},
      {0.00012, "0.00012"},
      {2.5e-05, "2.5e-05"},
      {1234.5, "1234.5"},
      {3.0, "3"},
      {60.0, "60"},
      {59.94, "59.94"},
      {1e16, "1e+16"},
      {9007199254740994.0, "9007199254740994"},
      {9007199254740992.0, "9007199254740992"},
      {-9007199254740992.0, "-9007199254740992"},
      {1.25e100, "1.25e+100"},
      {1e-100, "1e-100"},
      {-0.0, "0"},
      {123456789012.5, "123456789012.5"},
      {1.5e17, "1.5e+17"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(number(c.value), c.text) << c.value;
}

TEST(StatusLine, SortedKeysEscapesAndEventName) {
  json fields = {{"message", "a\"b\\c\td\x01 \xC3\xA9 \xE2\x80\xA8 / \x7F"},
                 {"event", "caller's"},
                 {"zeta", json::array({1, -2, 2.5, nullptr, true})},
                 {"Alpha", json::object({{"b", false}, {"a", 18446744073709551615ull}})},
                 {"\xC3\xA9t\xC3\xA9", 1}};
  EXPECT_EQ(status::event_line("warning", fields),
            "{\"Alpha\":{\"a\":18446744073709551615,\"b\":false},\"event\":\"warning\","
            "\"message\":\"a\\\"b\\\\c\\td\\u0001 \xC3\xA9 \xE2\x80\xA8 / \x7F\","
            "\"zeta\":[1,-2,2.5,null,true],\"\xC3\xA9t\xC3\xA9\":1}\n");
  EXPECT_EQ(status::event_line("ended", nullptr), "{\"event\":\"ended\"}\n");
  EXPECT_EQ(status::event_line("x", {{"c", "\b\f\n\r\x1f"}}),
            "{\"c\":\"\\b\\f\\n\\r\\u001f\",\"event\":\"x\"}\n");
  EXPECT_THROW(status::event_line("x", json::array()), std::logic_error);
}

TEST(StatusError, MembersInOrderWithEveryCodeName) {
  const char* names[] = {"ok", "internal", "bad_args", "identity", "host_unreachable",
                         "not_paired", "app_not_found", "stream_start_failed",
                         "connection_lost", "host_busy"};
  for (std::uint8_t code = 1; code <= 9; ++code) {
    Capture sink;
    status::emit_error(sink, code, "m");
    EXPECT_EQ(sink.text, std::string("{\"code\":\"") + names[code] + "\",\"event\":\"error\",\"exit_code\":" +
                             std::to_string(code) + ",\"message\":\"m\"}\n");
  }
}

TEST(StatusStdout, LinesOfManyThreadsNeverInterleave) {
  char path[] = "/tmp/kp-status-XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        status::emit(status::stdout_sink(), "t", {{"body", std::string(5000, static_cast<char>('a' + t))}});
    });
  for (auto& th : threads) th.join();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::ifstream in(path);
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    ASSERT_EQ(line.size(), 5023u) << count;
    EXPECT_EQ(line.find_first_not_of(line[9], 9), 5009u) << count;
  }
  EXPECT_EQ(count, 1600);
  ::close(file);
  ::unlink(path);
}

namespace {

// What a child process writes on standard output while it runs `body`, and the code it gave.
std::pair<std::string, int> stdout_of_child(const std::function<int()>& body) {
  char path[] = "/tmp/kp-status-XXXXXX";
  const int file = ::mkstemp(path);
  if (file < 0) return {"mkstemp failed", -1};
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(file, STDOUT_FILENO);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::close(file);
  ::unlink(path);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

} // namespace

// The run's final line closes standard output: an abrupt end after it writes nothing and
// keeps its code, one before it is the final line itself, and nothing follows either.
TEST(StatusStdout, OneFinalLinePerRun) {
  const std::string ended = R"({"event":"ended","exit_code":0,"reason":"quit_requested"})" "\n";
  const std::string lost = R"({"code":"internal","event":"error","exit_code":1,"message":"lost"})" "\n";
  const std::string dropped = R"({"code":"connection_lost","event":"error","exit_code":8,"message":"gone"})" "\n";
  const std::string stats = R"({"event":"stats","fps":60})" "\n";
  struct case_t {
    const char* name;
    std::function<int()> body;
    std::string out;
    int code;
  };
  const std::vector<case_t> cases{
      {"ended, then the abrupt end",
       [] {
         status::emit(status::stdout_sink(), "ended", {{"exit_code", 0}, {"reason", "quit_requested"}});
         return status::end_abruptly(status::internal, "lost");
       },
       ended, 0},
      {"a line, then the abrupt end, then ended",
       [] {
         status::emit(status::stdout_sink(), "stats", {{"fps", 60}});
         const int code = status::end_abruptly(status::internal, "lost");
         status::emit(status::stdout_sink(), "ended", {{"exit_code", 0}, {"reason", "quit_requested"}});
         return code;
       },
       stats + lost, 1},
      {"an error, then the abrupt end, then a line",
       [] {
         status::emit_error(status::stdout_sink(), status::connection_lost, "gone");
         const int code = status::end_abruptly(status::internal, "lost");
         status::emit(status::stdout_sink(), "stats", {{"fps", 60}});
         return code;
       },
       dropped, 8},
  };
  for (const auto& c : cases) {
    const auto [out, code] = stdout_of_child(c.body);
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
}
