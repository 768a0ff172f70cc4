// The log: what each TALLOWFEN_LINK_LOG lets through, one line per event on standard error
// (a UTC stamp with fractional seconds, the level, the message, its fields; no target, no
// colour even on a terminal), and nothing but machine lines on standard output.

#include "link_client_process.h"
#include "log.h"
#include "log_filter.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

using link_client::log_filter_t;
using link_client::log_level_e;
using link_client_test::lines;
using link_client_test::run_link_client;

namespace {

const std::vector<std::string> run_line{"run",          "--server",    "https://link.example.net",
                                        "--key-file",   "/k/host.key", "--engine-cert",
                                        "/k/engine.pem"};

struct event_t {
  std::string_view target;
  log_level_e level;
};

// The events each filter is asked about, by target and level.
const event_t events[] = {
    {"tallowfen_link_client", log_level_e::debug}, {"tallowfen_link_client", log_level_e::info},
    {"tallowfen_link_client", log_level_e::error}, {"link_client::tunnel", log_level_e::debug},
    {"link_client::tunnel", log_level_e::warn},    {"link_client::engine", log_level_e::trace},
    {"link_client::engine", log_level_e::debug},   {"link_client::engine", log_level_e::info},
    {"link_proto::mux", log_level_e::debug},       {"link_proto::mux", log_level_e::info},
};

} // namespace

TEST(LinkClientLog, EachFilterLetsThroughWhatItNames) {
  const struct {
    const char* variable; // null: not set
    std::string allowed;  // one letter per event above: y or n
  } cases[] = {
      {nullptr, "nyynynnyny"},
      {"info", "nyynynnyny"},
      {"debug", "yyyyynyyyy"},
      {"link_client::engine=debug", "nnnnnnyynn"},
      {"link_client=debug", "nnnyynyynn"},
      {"warn,link_client::engine=trace", "nnynyyyynn"},
      {"link_client::engine=off,debug", "yyyyynnnyy"},
      {"debug,link_client::engine=off", "yyyyynnnyy"},
      {" error , link_proto = DEBUG ", "nnynnnnnyy"},
      {"tallowfen_link=debug", "nnnnnnnnnn"},
      {"off", "nnnnnnnnnn"},
      {"", "nnnnnnnnnn"},
      {",", "nnnnnnnnnn"},
      // Not a filter: as if it were "info".
      {"garbage", "nyynynnyny"},
      {"link_client::engine", "nyynynnyny"},
      {"debug,link_client::engine=loud", "nyynynnyny"},
      {"=debug", "nyynynnyny"},
      {"link client=debug", "nyynynnyny"},
      {"link_client:::engine=debug", "nyynynnyny"},
      {"debug\xff", "nyynynnyny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable == nullptr ? "(not set)" : c.variable);
    const auto filter = log_filter_t::from_variable(c.variable);
    std::string allowed;
    for (const auto& event : events) {
      allowed += filter.allows(event.target, event.level) ? 'y' : 'n';
    }
    EXPECT_EQ(allowed, c.allowed);
  }
}

TEST(LinkClientLog, FieldsAreNameValuePairsAndAnEventStaysOneLine) {
  const struct {
    std::string message;
    std::vector<link_client::log_field_t> fields;
    std::string text;
  } cases[] = {
      {"tunnel up",
       {{"host", "h-1"}, {"url", "https://h-1.link.example.net/"}},
       "tunnel up host=h-1 url=https://h-1.link.example.net/"},
      {"tunnel down",
       {{"reason", "connection lost"}, {"retry_in", "1.5s"}},
       "tunnel down reason=\"connection lost\" retry_in=1.5s"},
      {"cannot read the host key: bad\nline", {}, "cannot read the host key: bad\\nline"},
      {"m",
       {{"a", ""}, {"b", "x=y"}, {"c", "say \"hi\"\r\n"}, {"d", "back\\slash"}},
       "m a=\"\" b=\"x=y\" c=\"say \\\"hi\\\"\\r\\n\" d=\"back\\\\slash\""},
      {"bell\x07", {{"e", "\x1b[31m"}}, "bell\\u0007 e=\"\\u001b[31m\""},
      {"caf\xc3\xa9", {{"f", "\xc3\xa9t\xc3\xa9"}}, "caf\xc3\xa9 f=\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link_client::log_text(c.message, c.fields), c.text);
  }
}

TEST(LinkClientLog, TheProgramWritesOneLinePerEventOnStandardErrorOnly) {
  // `run` without a host key: an error of the target tallowfen_link_client.
  const std::regex line{
      R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{6}Z ERROR no host key at /k/host.key: enroll first$)"};
  const struct {
    const char* variable; // null: not set
    bool shown;
  } cases[] = {
      {nullptr, true},
      {"debug", true},
      {"error", true},
      {"link_client::engine=debug", false},
      {"tallowfen_link_client=off,debug", false},
      {"garbage", true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable == nullptr ? "(not set)" : c.variable);
    std::vector<std::string> env;
    if (c.variable != nullptr) {
      env.push_back(std::string{"TALLOWFEN_LINK_LOG="} + c.variable);
    }
    const auto r = run_link_client({run_line, env});
    EXPECT_EQ(r.out,
              "{\"event\":\"rejected\",\"reason\":\"unknown_key\",\"message\":\"not enrolled\"}\n");
    std::vector<std::string> log_lines;
    for (const auto& l : lines(r.err)) {
      if (l.find("no host key") != std::string::npos) {
        log_lines.push_back(l);
      }
    }
    ASSERT_EQ(log_lines.size(), c.shown ? 1u : 0u) << r.err;
    if (c.shown) {
      EXPECT_TRUE(std::regex_match(log_lines[0], line)) << log_lines[0];
    }
  }
}

TEST(LinkClientLog, LinesCarryAUtcStampAndNoColourOnATerminal) {
  // A zone far from UTC, and everything that could ask for colour.
  const auto before = std::time(nullptr);
  const auto r = run_link_client({run_line,
                                  {"TZ=KTM-5:45", "TERM=xterm-256color", "COLORTERM=truecolor",
                                   "CLICOLOR_FORCE=1", "FORCE_COLOR=1"},
                                  "",
                                  true});
  const auto after = std::time(nullptr);
  EXPECT_EQ(r.out,
            "{\"event\":\"rejected\",\"reason\":\"unknown_key\",\"message\":\"not enrolled\"}\n");
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  std::smatch m;
  const std::regex stamp{
      R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{6}Z ERROR no host key at /k/host.key: enroll first)"};
  ASSERT_TRUE(std::regex_search(r.err, m, stamp)) << r.err;
  std::tm written{};
  written.tm_year = std::stoi(m[1]) - 1900;
  written.tm_mon = std::stoi(m[2]) - 1;
  written.tm_mday = std::stoi(m[3]);
  written.tm_hour = std::stoi(m[4]);
  written.tm_min = std::stoi(m[5]);
  written.tm_sec = std::stoi(m[6]);
  const auto at = timegm(&written);
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  EXPECT_EQ(r.err.find("tallowfen_link_client"), std::string::npos) << r.err;
}

// The libraries' records take the program's filter and sink; a second sink is refused. In a
// child process of its own, since the sink is the process's.
TEST(LinkClientLog, LibraryRecordsGoThroughTheSameFilterAndSink) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    const bool first = link_client::install_log(*log_filter_t::parse("warn,link_proto::mux=debug"));
    const bool second = link_client::install_log(*log_filter_t::parse("trace"));
    const auto library = link_client::library_log();
    const link_client::log_field_t fields[] = {{"stream", "7"}, {"reason", "window overrun"}};
    library("link_proto::mux", log_level_e::debug, "stream reset", fields);
    library("link_proto::mux", log_level_e::trace, "frame read", {});
    library("link_proto::other", log_level_e::info, "not shown", {});
    link_client::log_event(link_client::target_tunnel, log_level_e::warn, "tunnel down",
                           {{"reason", "connection lost"}});
    ::_exit(first && !second ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string err;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    err.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto l = lines(err);
  ASSERT_EQ(l.size(), 2u) << err;
  const std::regex stamp{R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )"};
  EXPECT_TRUE(std::regex_search(l[0], stamp)) << l[0];
  EXPECT_TRUE(l[0].ends_with(" DEBUG stream reset stream=7 reason=\"window overrun\"")) << l[0];
  EXPECT_TRUE(l[1].ends_with("  WARN tunnel down reason=\"connection lost\"")) << l[1];
  EXPECT_EQ(err.find("link_proto"), std::string::npos);
}
