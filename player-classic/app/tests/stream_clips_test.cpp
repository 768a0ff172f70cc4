// Clips of our engine's rewind recording taken by the built player through its standard
// input: the owner's clip is made at once, a cancel while it is prepared takes nothing, and the
// clip is downloaded from the engine's clip address and saved as an MP4 that plays from a key
// frame; a guest without the clip right is offered no clips; a
// guest whose clips wait for the host is told so, and its cancel takes the request back. One
// engine, recording, serves the three players one after the other. And each clip status the
// engine gives this player, as the user and the host reach it, comes out as its line.

#include "player_run.h"
#include "support.h"

#include "engine_host.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using tp_test::field;

// The longest clip the engine makes here, the least it takes; the player asks for thirty
// seconds. The owner's clips are shorter still, its whole recording after a few seconds, so
// that two of them fit in the few megabytes this machine lets the engine lock.
constexpr int k_ClipMaxSeconds = 10;
constexpr int k_RecordSeconds = 7;
// Permission bits: the owner's 991 less the owner bit, and less the clip right (bit 7) too.
constexpr std::uint32_t k_GuestWithClips = 991 & ~0x1u;
constexpr std::uint32_t k_GuestWithoutClips = 991 & ~0x81u;

// One run of the player against the shared engine, with an identity of its own, on the shared
// private desktop, its standard input a pipe of the test.
struct ClipPlayerRun : tp_test::PlayerFiles {
  test::engine_host_t& engine;
  const tf::testsupport::x_session_t& x;
  tp_test::InputPipe input;
  int pid = -1;

  ClipPlayerRun(test::engine_host_t& e, const tf::testsupport::x_session_t& display, const std::string& client)
      : engine(e), x(display)
  {
    tp_test::preparePlayerFolders(cwd, home);
    if (client.empty()) {
      tp_test::pairPlayerIdentity(engine, identity, serverCert);
    } else {
      tp_test::pairOtherIdentity(engine, client, identity, serverCert);
    }
    pid = spawnWithInput(tp_test::playerStreamArgs(TP_PLAYER_BIN, engine, identity, serverCert),
                         tp_test::userEnv(home, x.display()), input);
  }

  bool send(const std::string& lines) { return input.write(lines); }

  std::vector<std::string> events(const std::string& event) const { return tp_test::eventLines(out, event); }

  bool waitForEvents(const std::string& event, size_t n, int timeoutMs = 120000) const
  {
    return tp_test::waitForEvents(out, event, n, timeoutMs);
  }

  // The "clip_status" lines as "state status".
  std::vector<std::string> clipStates() const
  {
    std::vector<std::string> states;
    for (const std::string& line : events("clip_status")) {
      states.push_back(tp_test::jq(line, "[.state, (.status // \"-\")] | map(tostring) | join(\" \")"));
    }
    return states;
  }

  int quit()
  {
    send("quit\n");
    const int status = tp_test::waitForPlayer(pid, 120000, out, err);
    pid = -1;
    return status;
  }

  std::string diagnostics() const
  {
    return "stdout:\n" + tp_test::readFile(out) + "\nstderr:\n" + tp_test::readFile(err) + "\nlog:\n" +
           tp_test::playerLogs(cwd) + "\nengine:\n" + engine.output();
  }

  ~ClipPlayerRun()
  {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      tp_test::waitFor(pid, 10000);
    }
  }
};

bool clipWaitForEngine(const test::engine_host_t& engine, const std::string& text, size_t n, int timeoutMs)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (tp_test::countOf(engine.output(), text) >= n) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// ffprobe's value of one entry of the first video stream or frame of a file.
std::string clipProbe(const std::string& file, const std::vector<std::string>& query)
{
  std::vector<std::string> args = {"ffprobe", "-v", "error", "-select_streams", "v:0"};
  args.insert(args.end(), query.begin(), query.end());
  args.insert(args.end(), {"-of", "default=noprint_wrappers=1:nokey=1", file});
  const auto r = tp_test::run(args);
  std::string text = r.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return r.status == 0 ? text : "ffprobe failed: " + r.err;
}

} // namespace

TEST(PlayerClips, ClipsOfTheEnginesRewindRecording)
{
  tf::testsupport::x_session_t x{{.width = 1280, .height = 720}};
  test::engine_host_t engine{TF_ENGINE_PATH};
  engine.pair_client();
  engine.pair_other_client("watcher", k_GuestWithoutClips);
  engine.pair_other_client("asker", k_GuestWithClips);
  engine.set_apps_json(R"({"env":{},"apps":[{"name":"Desktop"}]})");
  engine.add_option("rewind_seconds=30");
  engine.add_option("rewind_clip_max_seconds=" + std::to_string(k_ClipMaxSeconds));
  // This machine lets a process lock only a few megabytes: the software encoder's single 720p
  // rendition leaves room for a clip beside the recording there, the hardware plan does not.
  engine.add_option("encoder=software");
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(tp_test::sharedSound().ok());
  ASSERT_TRUE(engine.start()) << engine.output();
  ASSERT_TRUE(engine.hold_lease()) << engine.output();

  {
    // The owner: its clip is made at once ("preparing", then "ready" with the clip's length),
    // about the longest the engine makes once that much is recorded. A cancel sent while the
    // card still prepares takes nothing: the engine reads it as a cancel, not as a second ask,
    // and the next "clip" is a request of its own.
    const auto started = std::chrono::steady_clock::now();
    ClipPlayerRun owner{engine, x, ""};
    ASSERT_TRUE(owner.waitForEvents("connected", 1)) << owner.diagnostics();
    std::this_thread::sleep_for(std::chrono::seconds(k_RecordSeconds));
    ASSERT_TRUE(owner.send("clip\nclip cancel\n"));
    ASSERT_TRUE(owner.waitForEvents("clip_status", 2, 60000)) << owner.diagnostics();
    ASSERT_TRUE(owner.send("clip\n"));
    ASSERT_TRUE(owner.waitForEvents("clip_status", 4, 60000)) << owner.diagnostics();
    const auto streamed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(owner.clipStates(), (std::vector<std::string>{"preparing 1", "ready 2", "preparing 1", "ready 2"}))
        << owner.diagnostics();
    const auto ready = owner.events("clip_status").at(3);
    const long durationMs = std::stol(field(ready, "duration_ms"));
    // All that was recorded, and never more than the stream has run, however late a loaded
    // machine answered.
    EXPECT_GE(durationMs, (k_RecordSeconds - 2) * 1000) << ready;
    EXPECT_LE(durationMs, streamed) << ready;

    // Saved through the engine's clip address into the user's videos: an MP4 of that length
    // whose first frame is a key frame.
    ASSERT_TRUE(owner.send("clip save\n"));
    ASSERT_TRUE(owner.waitForEvents("clip_status", 5, 60000)) << owner.diagnostics();
    const auto saved = owner.events("clip_status").at(4);
    ASSERT_EQ(field(saved, "state"), "saved") << owner.diagnostics();
    const std::string file = field(saved, "file");
    EXPECT_EQ(std::filesystem::weakly_canonical(std::filesystem::path(file).parent_path()),
              std::filesystem::weakly_canonical(owner.home + "/Videos/Kestrove"))
        << file;
    const std::string seconds = clipProbe(file, {"-show_entries", "format=duration"});
    ASSERT_EQ(seconds.find("ffprobe failed"), std::string::npos) << seconds;
    EXPECT_NEAR(std::atof(seconds.c_str()) * 1000.0, static_cast<double>(durationMs), 500.0) << seconds;
    EXPECT_EQ(clipProbe(file, {"-read_intervals", "%+#1", "-show_entries", "frame=key_frame"}), "1");
    EXPECT_EQ(clipProbe(file, {"-show_entries", "stream=codec_name"}), "h264");
    EXPECT_EQ(owner.quit(), 0) << owner.diagnostics();
  }

  {
    // A guest without the clip right: the engine's rewind state offers it no clips, so its
    // "clip" asks the engine nothing.
    ClipPlayerRun watcher{engine, x, "watcher"};
    ASSERT_TRUE(watcher.waitForEvents("connected", 1)) << watcher.diagnostics();
    const size_t asks = tp_test::countOf(engine.output(), "asks for a clip (");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(watcher.send("clip\n"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(watcher.clipStates().empty()) << watcher.diagnostics();
    EXPECT_EQ(tp_test::countOf(engine.output(), "asks for a clip ("), asks);
    EXPECT_EQ(watcher.quit(), 0) << watcher.diagnostics();
  }

  {
    // A guest whose clips wait for the host: "asking", and the host is asked. Its cancel takes
    // the request back: a second request is asked for again rather than refused as busy.
    ClipPlayerRun asker{engine, x, "asker"};
    ASSERT_TRUE(asker.waitForEvents("connected", 1)) << asker.diagnostics();
    const size_t asks = tp_test::countOf(engine.output(), "asks for a clip (");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(asker.send("clip\n"));
    ASSERT_TRUE(asker.waitForEvents("clip_status", 1, 60000)) << asker.diagnostics();
    EXPECT_EQ(asker.clipStates(), (std::vector<std::string>{"asking 0"})) << asker.diagnostics();
    EXPECT_TRUE(clipWaitForEngine(engine, "asks for a clip (", asks + 1, 10000)) << engine.output();
    ASSERT_TRUE(asker.send("clip cancel\n"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(asker.send("clip\n"));
    ASSERT_TRUE(asker.waitForEvents("clip_status", 2, 60000)) << asker.diagnostics();
    EXPECT_EQ(asker.clipStates(), (std::vector<std::string>{"asking 0", "asking 0"})) << asker.diagnostics();
    EXPECT_TRUE(clipWaitForEngine(engine, "asks for a clip (", asks + 2, 10000)) << engine.output();
    EXPECT_EQ(asker.quit(), 0) << asker.diagnostics();
  }
}

// Each status the engine gives this player, reached as the user and the host reach it, and the
// "clip_status" line the player prints for it: the two programs agree through the statuses'
// names alone. (A request the host leaves unanswered expires only after two minutes, a guest
// without the clip right is offered nothing to ask for, and the cloud's statuses go to pages.)
TEST(PlayerClips, EachClipStatusOfTheEngineComesOutAsItsLine)
{
  tf::testsupport::x_session_t x{{.width = 1280, .height = 720}};
  test::engine_host_t engine{TF_ENGINE_PATH};
  engine.pair_client();
  engine.pair_other_client("asker", k_GuestWithClips);
  engine.set_apps_json(R"({"env":{},"apps":[{"name":"Desktop"}]})");
  // Short clips, and guests may take what was recorded before they joined: every ask has
  // something to take, and four clips fit beside the recording.
  for (const char* option : {"rewind_seconds=30", "rewind_clip_max_seconds=3", "rewind_before_join=everyone",
                             "encoder=software"}) {
    engine.add_option(option);
  }
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(tp_test::sharedSound().ok());
  ASSERT_TRUE(engine.start()) << engine.output();
  ASSERT_TRUE(engine.hold_lease()) << engine.output();

  auto recorded = [&] {
    return tp_test::jq(tp_test::localApi(engine, "/api/tallowfen/clips"), ".available_ms // 0");
  };
  auto waitRecorded = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::atol(recorded().c_str()) >= 2000) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  };
  // The request waiting for the host, once there is one within the time given.
  auto waitingRequest = [&](std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      const std::string id = tp_test::jq(tp_test::localApi(engine, "/api/tallowfen/rewind"), ".requests[0].id // \"\"");
      if (!id.empty() || std::chrono::steady_clock::now() >= deadline) {
        return id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };

  struct Step {
    const char* what;
    std::string input;              // the player's standard input
    std::function<void()> host;     // then what the host does
    std::vector<std::string> lines; // the "clip_status" lines that follow, as "state status"
  };
  auto run = [&](ClipPlayerRun& player, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      const size_t before = player.clipStates().size();
      ASSERT_TRUE(player.send(step.input));
      if (step.host) {
        step.host();
      }
      ASSERT_TRUE(player.waitForEvents("clip_status", before + step.lines.size(), 60000)) << player.diagnostics();
      const auto all = player.clipStates();
      EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), step.lines)
          << player.diagnostics();
    }
  };

  {
    ClipPlayerRun owner{engine, x, ""};
    ASSERT_TRUE(owner.waitForEvents("connected", 1)) << owner.diagnostics();
    ASSERT_TRUE(waitRecorded()) << engine.output();
    const Step made{"the owner's clip is made at once", "clip\n", {}, {"preparing 1", "ready 2"}};
    run(owner, {made, made, made, {"a fourth ask within ten minutes", "clip\n", {}, {"ended 6"}}});
    EXPECT_EQ(owner.quit(), 0) << owner.diagnostics();
  }
  {
    ClipPlayerRun asker{engine, x, "asker"};
    ASSERT_TRUE(asker.waitForEvents("connected", 1)) << asker.diagnostics();
    ASSERT_TRUE(waitRecorded()) << engine.output();
    const auto deny = [&] {
      const std::string id = waitingRequest(std::chrono::seconds(30));
      ASSERT_FALSE(id.empty()) << engine.output();
      tp_test::localApi(engine, "/api/tallowfen/clips/requests/" + id, R"({"allow":false})");
    };
    run(asker, {{"a guest's clip waits for the host", "clip\n", {}, {"asking 0"}},
                {"the host clears the recording under it", "",
                 [&] {
                   ASSERT_FALSE(waitingRequest(std::chrono::seconds(30)).empty()) << engine.output();
                   tp_test::localApi(engine, "/api/tallowfen/rewind/clear", "{}");
                 },
                 {"ended 8"}}});
    // Asked of what is recorded since the clear, under its new epoch. Withdrawn, the request's
    // end is the user's own: the engine's answer to that shows nothing.
    ASSERT_TRUE(waitRecorded()) << engine.output();
    const auto withdrawn = [&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!waitingRequest(std::chrono::milliseconds(0)).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    };
    run(asker, {{"asked again", "clip\n", {}, {"asking 0"}},
                {"withdrawn", "clip cancel\n", withdrawn, {}},
                {"asked after it was withdrawn", "clip\n", {}, {"asking 0"}},
                {"the host says no", "", deny, {"ended 3"}},
                {"asked again at once after a no", "clip\n", {}, {"ended 3"}}});
    EXPECT_EQ(asker.quit(), 0) << asker.diagnostics();
  }
}
