// The session loop against a scripted connector and stream: inputs are queued before the
// loop runs, during a connection attempt or once a stream has started, and the status lines
// are compared whole.

#include <gtest/gtest.h>

#include <deque>

#include "kp_app/session.h"

namespace kp_app_session_tests {

using namespace kestrove_player;
using namespace kestrove_player::session;
namespace cmd = control::cmd;
using nlohmann::json;

namespace {

class Lines final : public status::StatusSink {
public:
  void line(std::string_view bytes) override { lines.emplace_back(bytes.substr(0, bytes.size() - 1)); }
  std::vector<std::string> lines;
};

// One connection attempt: a failure, or a stream that picks a view; inputs sent during the
// attempt and once the stream has started.
struct Attempt {
  std::optional<ConnectFailure> failure{};
  options::View view = options::View::fit;
  std::vector<Input> during{};
  std::vector<Input> after_start{};
};

struct Script {
  std::deque<Attempt> attempts;
  std::vector<std::string> calls;
  Waiting waiting;
  int streams = 0;
};

class ScriptedStream final : public LiveStream {
public:
  ScriptedStream(Script& s, int n, options::View v, std::vector<Input> later, Sender sender)
      : script_(s), number_(n), view_(v), later_(std::move(later)), sender_(std::move(sender)) {}
  json connected_fields() override { return {{"stream", number_}}; }
  options::View view() override { return view_; }
  Applied apply_prefs(const StreamPrefs& p) override {
    script_.calls.push_back("apply " + std::to_string(p.requested_fps));
    return {p.requested_fps ? p.requested_fps : 60, 20000};
  }
  void command(const control::Command& c) override {
    script_.calls.push_back("command " + std::to_string(c.index()));
  }
  void started() override {
    script_.calls.push_back("started " + std::to_string(number_));
    for (auto& in : later_) sender_.send(std::move(in));
    later_.clear();
  }
  void stop(bool quit_app) override {
    script_.calls.push_back("stop " + std::to_string(number_) + (quit_app ? " quit_app" : ""));
  }

private:
  Script& script_;
  int number_;
  options::View view_;
  std::vector<Input> later_;
  Sender sender_;
};

class ScriptedConnector final : public Connector {
public:
  explicit ScriptedConnector(Script& s) : script_(s) {}
  ConnectResult connect(const StreamPrefs& prefs, std::shared_ptr<std::atomic<bool>>, Sender sender) override {
    script_.calls.push_back("connect view=" + std::to_string(static_cast<int>(prefs.view)) +
                            " height=" + std::to_string(prefs.max_height));
    if (script_.attempts.empty()) return ConnectFailure{"script ran out", 7};
    Attempt a = std::move(script_.attempts.front());
    script_.attempts.pop_front();
    for (auto& in : a.during) sender.send(std::move(in));
    if (a.failure) return *a.failure;
    return std::make_unique<ScriptedStream>(script_, ++script_.streams, a.view, std::move(a.after_start), sender);
  }
  void idle_command(const control::Command& c) override {
    script_.calls.push_back("idle " + std::to_string(c.index()));
  }
  Waiting waiting_lines() override { return script_.waiting; }

private:
  Script& script_;
};

Input command(control::Command c) { return input::Command{std::move(c)}; }
Input stream(StreamEvent e) { return input::Stream{std::move(e)}; }

struct RunResult {
  std::vector<std::string> lines;
  std::vector<std::string> calls;
  int code;
};

RunResult run(Script script, std::vector<Input> before = {}, options::Options o = {}) {
  o.command = options::Command::stream;
  o.host = "10.0.0.2";
  o.name = "Den";
  auto sink = std::make_shared<Lines>();
  auto [sender, receiver] = channel::make<Input>();
  for (auto& in : before) sender.send(std::move(in));
  Session session{o, sink};
  ScriptedConnector connector(script);
  const int code = session.run(connector, receiver, sender);
  RunResult r{sink->lines, script.calls, code};
  EXPECT_EQ(r.lines.front(),
            R"({"app":"Desktop","event":"starting","host":"10.0.0.2","http_port":47989,"https_port":47984,"name":"Den"})");
  r.lines.erase(r.lines.begin());
  return r;
}

const std::string connected1 = R"({"event":"connected","stream":1})";
const std::string connected2 = R"({"event":"connected","stream":2})";
const std::string quit_line = R"({"event":"ended","exit_code":0,"reason":"quit_requested"})";

} // namespace

TEST(SessionLoop, ConnectFailureIsTheErrorLine) {
  Script s;
  s.attempts.push_back({ConnectFailure{"Unable to reach 10.0.0.2: refused", 4}});
  const RunResult r = run(s);
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         R"({"code":"host_unreachable","event":"error","exit_code":4,"message":"Unable to reach 10.0.0.2: refused"})"}));
}

TEST(SessionLoop, QuitWhileConnectingEndsAfterConnected) {
  Script s;
  s.attempts.push_back({std::nullopt, options::View::fit, {command(cmd::Quit{})}});
  const RunResult r = run(s);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.lines, (std::vector<std::string>{connected1, quit_line}));
  EXPECT_EQ(r.calls.back(), "stop 1");
}

TEST(SessionLoop, QuitBeforeConnectingAndFailedAttemptAfterQuit) {
  EXPECT_EQ(run({}, {input::WindowClosed{}}).lines, (std::vector<std::string>{quit_line}));
  Script s;
  s.attempts.push_back({ConnectFailure{"x", 7}, options::View::fit, {command(cmd::Quit{})}});
  // The quit waits in the channel, so the failure is reported as it is.
  const RunResult r = run(s);
  EXPECT_EQ(r.code, 7);
}

TEST(SessionLoop, EndReasonsAndWaitingLines) {
  const struct {
    Input in;
    std::string line;
    int code;
    std::string stop;
  } cases[] = {
      {input::WindowClosed{}, R"({"event":"ended","exit_code":0,"reason":"user_quit"})", 0, "stop 1"},
      {input::UserQuit{false}, R"({"event":"ended","exit_code":0,"reason":"user_quit"})", 0, "stop 1"},
      {input::UserQuit{true}, R"({"event":"ended","exit_code":0,"reason":"user_quit_app"})", 0, "stop 1 quit_app"},
      {stream(stream_event::Ended{EndReason::host_ended}), R"({"event":"ended","exit_code":0,"reason":"host_ended"})", 0, "stop 1"},
      {stream(stream_event::Failed{"Connection terminated (error -1)"}),
       R"j({"code":"connection_lost","event":"error","exit_code":8,"message":"Connection terminated (error -1)"})j", 8, "stop 1"},
  };
  for (const auto& c : cases) {
    Script s;
    s.waiting = {{"clip", {{"state", "saved"}}}};
    s.attempts.push_back({std::nullopt, options::View::fit, {}, {stream(stream_event::Event{"mic", {{"on", true}}}), c.in}});
    const RunResult r = run(s);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.lines, (std::vector<std::string>{connected1, R"({"event":"mic","on":true})",
                                                 R"({"event":"clip","state":"saved"})", c.line}));
    EXPECT_EQ(r.calls.back(), c.stop);
  }
}

TEST(SessionLoop, ViewCommandsRestartAndAutoFillNoticeOnce) {
  Script s;
  s.attempts.push_back({std::nullopt, options::View::fill, {}, {command(cmd::ViewFill{}), command(cmd::ViewToggle{})}});
  s.attempts.push_back({std::nullopt, options::View::fill, {}, {command(cmd::ViewToggle{})}});
  s.attempts.push_back({std::nullopt, options::View::fill, {}, {command(cmd::Quit{})}});
  const RunResult r = run(s);
  const std::string notice =
      "{\"event\":\"notice\",\"kind\":\"auto_fill\",\"text\":\"Showing the middle of a wide screen \xC2\xB7 "
      "Ctrl+Alt+Shift+F to see all\"}";
  EXPECT_EQ(r.lines, (std::vector<std::string>{connected1, notice, connected2,
                                               R"({"event":"connected","stream":3})", quit_line}));
  EXPECT_EQ(r.calls[0], "connect view=2 height=0");
  EXPECT_NE(std::find(r.calls.begin(), r.calls.end(), "connect view=0 height=0"), r.calls.end());
  EXPECT_EQ(r.calls.back(), "stop 3");
}

TEST(SessionLoop, PrefsWithAndWithoutAppliedValues) {
  options::Options o;
  o.data_saver = true;
  Script s;
  s.attempts.push_back({std::nullopt, options::View::fit, {},
                        {command(cmd::MaxFps{60}), command(cmd::MaxFps{24}), command(cmd::MaxHeight{0}),
                         command(cmd::MaxHeight{720}), command(cmd::DataSaver{false})}});
  s.attempts.push_back({std::nullopt, options::View::fit, {}, {command(cmd::Quit{})}});
  const RunResult r = run(s, {command(cmd::MaxBitrate{9000})}, o);
  EXPECT_EQ(r.lines, (std::vector<std::string>{
      R"({"applied":false,"bitrate_kbps":null,"data_saver":true,"event":"prefs","fps":null,"max_bitrate_kbps":4000,"max_fps":30,"max_height":0,"native_quality":false,"request_id":null,"requested_bitrate_kbps":9000,"requested_fps":0})",
      connected1,
      R"({"applied":true,"bitrate_kbps":20000,"data_saver":true,"event":"prefs","fps":60,"max_bitrate_kbps":4000,"max_fps":30,"max_height":0,"native_quality":false,"request_id":null,"requested_bitrate_kbps":9000,"requested_fps":60})",
      R"({"applied":true,"bitrate_kbps":20000,"data_saver":true,"event":"prefs","fps":24,"max_bitrate_kbps":4000,"max_fps":24,"max_height":0,"native_quality":false,"request_id":null,"requested_bitrate_kbps":9000,"requested_fps":24})",
      R"({"applied":false,"bitrate_kbps":null,"data_saver":true,"event":"prefs","fps":null,"max_bitrate_kbps":4000,"max_fps":24,"max_height":720,"native_quality":false,"request_id":null,"requested_bitrate_kbps":9000,"requested_fps":24})",
      // Waiting in the channel when the stream stopped: applied by the drain.
      R"({"applied":false,"bitrate_kbps":null,"data_saver":false,"event":"prefs","fps":null,"max_bitrate_kbps":9000,"max_fps":24,"max_height":720,"native_quality":false,"request_id":null,"requested_bitrate_kbps":9000,"requested_fps":24})",
      connected2,
      quit_line}));
}

TEST(SessionLoop, QualityRequestFailureWaitsAndRetries) {
  Script s;
  s.attempts.push_back({std::nullopt, options::View::fit, {}, {command(cmd::Quality{9, 720, 30, 2000})}});
  s.attempts.push_back({ConnectFailure{"Unable to start the app: busy", 7}, options::View::fit,
                        {command(cmd::MarksAsk{}), stream(stream_event::Relaunch{}),
                         command(cmd::Quality{10, 0, 0, 0})}});
  s.attempts.push_back({std::nullopt, options::View::fit, {}, {command(cmd::Quit{})}});
  const RunResult r = run(s);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.lines, (std::vector<std::string>{
      connected1,
      R"({"applied":false,"bitrate_kbps":null,"data_saver":false,"event":"prefs","fps":null,"max_bitrate_kbps":2000,"max_fps":30,"max_height":720,"native_quality":true,"request_id":9,"requested_bitrate_kbps":2000,"requested_fps":30})",
      R"({"applied":false,"event":"quality_error","max_height":720,"message":"Unable to start the app: busy","request_id":9,"requested_bitrate_kbps":2000,"requested_fps":30})",
      R"({"applied":false,"bitrate_kbps":null,"data_saver":false,"event":"prefs","fps":null,"max_bitrate_kbps":0,"max_fps":0,"max_height":0,"native_quality":true,"request_id":10,"requested_bitrate_kbps":0,"requested_fps":0})",
      connected2,
      R"({"applied":true,"bitrate_kbps":20000,"data_saver":false,"event":"prefs","fps":60,"max_bitrate_kbps":0,"max_fps":0,"max_height":0,"native_quality":true,"request_id":10,"requested_bitrate_kbps":0,"requested_fps":0})",
      quit_line}));
  Script q;
  q.attempts.push_back({std::nullopt, options::View::fit, {}, {command(cmd::Quality{9, 720, 30, 2000})}});
  q.attempts.push_back({ConnectFailure{"busy", 7}, options::View::fit, {input::WindowClosed{}}});
  const RunResult w = run(q);
  EXPECT_EQ(w.code, 0);
  EXPECT_EQ(w.lines.back(), quit_line);
}

TEST(SessionLoop, MicCommandsNeedTheOptionOtherCommandsGoToTheStream) {
  Script s;
  s.attempts.push_back({std::nullopt, options::View::fit, {},
                        {command(cmd::MicMute{}), command(cmd::Marks{1}), command(cmd::Inputs{1, true}),
                         command(cmd::ClipDone{"ab"}), command(cmd::Quit{})}});
  const RunResult r = run(s, {command(cmd::MicOn{}), command(cmd::MarksAsk{})});
  EXPECT_EQ(r.lines, (std::vector<std::string>{R"({"event":"warning","message":"mic commands need --mic"})",
                                               connected1,
                                               R"({"event":"warning","message":"mic commands need --mic"})",
                                               quit_line}));
  EXPECT_EQ(std::count_if(r.calls.begin(), r.calls.end(), [](const std::string& c) { return c.starts_with("command"); }), 3);
  options::Options o;
  o.mic = true;
  Script m;
  m.attempts.push_back({std::nullopt, options::View::fit, {}, {command(cmd::MicMute{}), command(cmd::Quit{})}});
  const RunResult mr = run(m, {command(cmd::MicOn{})}, o);
  EXPECT_EQ(mr.lines, (std::vector<std::string>{connected1, quit_line}));
  EXPECT_EQ(mr.calls[0], "idle 11");
  EXPECT_NE(std::find(mr.calls.begin(), mr.calls.end(), "command 9"), mr.calls.end());
}

TEST(SessionLoop, LatencyLogThatCannotBeWrittenWarns) {
  options::Options o;
  o.latency_log = "/nonexistent-folder/latency.csv";
  const RunResult r = run({}, {command(cmd::Quit{})}, o);
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         R"({"event":"warning","message":"Cannot write the latency log /nonexistent-folder/latency.csv"})",
                         quit_line}));
}

} // namespace kp_app_session_tests
