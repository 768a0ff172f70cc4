// The microphone of a stream run against our engine: what the run reports when it streams
// with --mic from the user's sound server, and the warning without --mic.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "engine_host.h"
#include "player_process.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kp_test::events;
using kp_test::PlayerProcess;

namespace {

// An engine on free loopback ports with the player's identity paired.
struct MicEngine {
  MicEngine() {
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
      host.emplace(TF_ENGINE_PATH);
      host->pair_client("player");
      started = host->start() && host->hold_lease();
    }
    if (!started) return;
    fs::create_directories(id);
    fs::copy_file(host->client_cert(), id / "client.pem");
    fs::copy_file(host->client_key(), id / "client.key");
    std::ofstream(id / "uniqueid.txt") << "0123456789ABCDEF\n";
    std::ofstream(cert) << host->server_cert_pem();
  }
  std::vector<std::string> args(std::vector<std::string> extra) const {
    std::vector<std::string> a = {"stream",         "--host",         "127.0.0.1",
                                  "--https-port",   std::to_string(host->https_port()),
                                  "--http-port",    std::to_string(host->http_port()),
                                  "--identity-dir", id.string(),
                                  "--server-cert",  cert.string(),
                                  "--control-stdin"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  test::temp_dir_t tmp;
  fs::path id = tmp.path() / "id";
  fs::path cert = tmp.path() / "host.pem";
  std::optional<test::engine_host_t> host;
  bool started = false;
};

class StreamMic : public ::testing::Test {
protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(x.ok()) << x.error();
    ASSERT_TRUE(kp_test::shared_sound().ok()) << kp_test::shared_sound().error();
  }
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> e = kp_test::user_env(x.display());
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  tf::testsupport::x_session_t x{{.width = 1280, .height = 720}};
};

// The recording streams that programs hold open on the shared sound server now, one line each
// (the server's own microphone is fed by a stream of its own, which has no client).
std::string recording_streams() {
  std::istringstream lines(test::shell_output("PULSE_SERVER='" + kp_test::shared_sound().server() +
                                              "' pactl list short source-outputs"));
  std::string held;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, source, client;
    fields >> index >> source >> client;
    if (client != "-") held += line + "\n";
  }
  return held;
}

} // namespace

// Our engine announces no player microphones yet (its TallowfenCaps has no 0x8), so a --mic
// run is told "refused" once as the stream starts, sends nothing, and a later "mic on" does
// not open the sound server's microphone. Without --mic, mic commands get the warning.
TEST_F(StreamMic, AnEngineWithoutMicrophonesRefusesOnceAndMicCommandsNeedMic) {
  MicEngine engine;
  ASSERT_TRUE(engine.started) << engine.host->output();
  {
    PlayerProcess p({engine.args({"--mic"}), env()});
    ASSERT_TRUE(p.wait_for_out("\"connected\"", 60s)) << p.out() << p.err() << engine.host->output();
    const auto connected = events(p, "connected").at(0);
    const auto host_caps = std::stoul(connected["tallowfen_caps"]["host"].get<std::string>(), nullptr, 16);
    ASSERT_EQ(host_caps & 0x8, 0u) << "the engine now takes microphones: this test should check the sound";
    ASSERT_TRUE(p.wait_for_out("\"mic\"", 20s)) << p.out() << p.err();
    p.write_stdin("mic on\n");
    p.write_stdin("mic unmute\n");
    std::this_thread::sleep_for(2s);
    const auto mics = events(p, "mic");
    ASSERT_EQ(mics.size(), 1u) << p.out();
    EXPECT_EQ(mics[0].dump(),
              R"({"event":"mic","host_delay_ms":null,"loss_pct":null,"state":"refused","virtual_mic":null})");
    EXPECT_EQ(p.err().find("Microphone: capturing"), std::string::npos) << p.err();
    EXPECT_EQ(recording_streams(), "") << p.err();
    p.write_stdin("quit\n");
    EXPECT_EQ(p.wait(20s), 0) << p.err();
    EXPECT_EQ(events(p, "mic").size(), 1u) << "no stopped line for a microphone that never ran";
  }
  {
    PlayerProcess p({engine.args({}), env()});
    ASSERT_TRUE(p.wait_for_out("\"connected\"", 60s)) << p.out() << p.err() << engine.host->output();
    p.write_stdin("mic mute\n");
    ASSERT_TRUE(p.wait_for_out("mic commands need --mic", 20s)) << p.out();
    EXPECT_TRUE(events(p, "mic").empty());
    EXPECT_EQ(p.err().find("Microphone:"), std::string::npos) << p.err();
    EXPECT_EQ(recording_streams(), "") << p.err();
    p.write_stdin("quit\n");
    EXPECT_EQ(p.wait(20s), 0) << p.err();
  }
}
