// Coach marks between two players of our engine, each on a private desktop of its own: the
// owner draws with its mouse and the guest hears of the stroke and of its clearing; the
// guest's request to draw shows in its status until the host answers it by granting the right.

#include "player_run.h"
#include "support.h"

#include "engine_host.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {


// The owner's permission bits less the owner bit and the right to point and draw, and less
// the owner bit only.
constexpr std::uint32_t k_GuestWithoutMarks = 991 & ~0x301u;
constexpr std::uint32_t k_GuestWithMarks = 991 & ~0x1u;

struct MarksPlayer : tp_test::PlayerFiles {
  test::engine_host_t& engine;
  tf::testsupport::x_session_t x{{.width = 1280, .height = 720}};
  tp_test::InputPipe input;
  int pid = -1;

  explicit MarksPlayer(test::engine_host_t& e) : engine(e) {}

  bool spawn(const std::string& client) {
    if (!x.ok()) {
      return false;
    }
    tp_test::preparePlayerFolders(cwd, home);
    if (client.empty()) {
      tp_test::pairPlayerIdentity(engine, identity, serverCert);
    } else {
      tp_test::pairOtherIdentity(engine, client, identity, serverCert);
    }
    std::vector<std::string> args =
        tp_test::playerStreamArgs(TP_PLAYER_BIN, engine, identity, serverCert);
    args.push_back("--absolute-mouse");
    pid = spawnWithInput(args, tp_test::userEnv(home, x.display()), input);
    return pid > 0;
  }

  bool send(const std::string& lines) { return input.write(lines); }

  // The first "marks" line from the `from`-th on that the jq filter finds true.
  bool waitForMarks(const std::string& filter, size_t from = 0, int timeoutMs = 60000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::string> lines = tp_test::eventLines(out, "marks");
      for (size_t i = from; i < lines.size(); ++i) {
        if (tp_test::jq(lines[i], filter) == "true") {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  size_t marksCount() const { return tp_test::eventLines(out, "marks").size(); }

  std::string lastMarks() const {
    const std::vector<std::string> lines = tp_test::eventLines(out, "marks");
    return lines.empty() ? std::string() : lines.back();
  }

  size_t logCount(const std::string& text) const {
    return tp_test::countOf(tp_test::playerLogs(cwd), text);
  }

  bool waitForLog(const std::string& text, size_t n, int timeoutMs = 30000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (logCount(text) >= n) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // A left-button drag across the middle of the stream window, as a user's mouse makes it.
  bool drag() {
    std::string window;
    for (int i = 0; i < 300 && window.empty(); ++i) {
      window = tp_test::streamWindow(x, pid);
      if (window.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    if (window.empty()) {
      return false;
    }
    int width = 0;
    int height = 0;
    const std::string geometry = x.xdotool({"getwindowgeometry", "--shell", window}).output;
    if (std::sscanf(geometry.c_str(), "WINDOW=%*d\nX=%*d\nY=%*d\nWIDTH=%d\nHEIGHT=%d", &width,
                    &height) != 2) {
      return false;
    }
    x.xdotool({"windowactivate", "--sync", window});
    const auto at = [&](int step) {
      return std::vector<std::string>{"mousemove", "--window", window,
                                      std::to_string(width / 4 + step * width / 40),
                                      std::to_string(height / 2 + (step % 2) * height / 20)};
    };
    x.xdotool(at(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    x.xdotool({"mousedown", "1"});
    for (int step = 1; step <= 20; ++step) {
      x.xdotool(at(step));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return x.xdotool({"mouseup", "1"}).status == 0;
  }

  std::string diagnostics() const {
    return "stdout:\n" + tp_test::readFile(out) + "\nstderr:\n" + tp_test::readFile(err) +
           "\nlog:\n" + tp_test::playerLogs(cwd);
  }

  ~MarksPlayer() {
    if (pid > 0) {
      send("quit\n");
      // Its group goes while it is unreaped, when the group's id is still its own.
      if (!tp_test::endedWithin(pid, 20000)) {
        kill(-pid, SIGKILL);
      }
      tp_test::waitFor(pid, 10000);
    }
  }
};

// The local API as the desktop app calls it, with its app token.
std::string localApi(const test::engine_host_t& engine, const std::string& path,
                     const std::string& body = "") {
  const std::string token = tp_test::readFile((engine.appdata() / "app_token").string());
  std::vector<std::string> args = {
      "curl",
      "-sk",
      "--max-time",
      "20",
      "-H",
      "X-Tallowfen-App-Token: " + token.substr(0, token.find_last_not_of("\r\n") + 1)};
  if (!body.empty()) {
    args.insert(args.end(), {"-H", "Content-Type: application/json", "--data", body});
  }
  args.push_back("https://127.0.0.1:" + std::to_string(engine.local_api_port()) + path);
  return tp_test::run(args).out;
}

} // namespace

// The host sends a player its roster as the player joins, which comes before the player has
// started its coach client. A player that streams again soon after keeps its place and mode with
// the host, so its first mode changes nothing and brings no second roster: alone on the stream,
// the join's roster is all it gets, and it still sees itself and may point and draw.
TEST(PlayerMarks, EachStreamOfALonePlayerHasTheRosterOfItsJoin) {
  test::engine_host_t engine{TF_ENGINE_PATH};
  engine.pair_client();
  engine.set_apps_json(R"({"env":{},"apps":[{"name":"Desktop"}]})");
  engine.add_option("coach_mode=draw");
  ASSERT_TRUE(tp_test::sharedSound().ok());
  ASSERT_TRUE(engine.start()) << engine.output();
  ASSERT_TRUE(engine.hold_lease()) << engine.output();

  for (int run = 0; run < 2; ++run) {
    MarksPlayer owner{engine};
    ASSERT_TRUE(owner.spawn("")) << owner.x.error();
    ASSERT_TRUE(tp_test::waitForEvents(owner.out, "connected", 1, 120000))
        << owner.diagnostics() << engine.output();
    ASSERT_TRUE(owner.waitForMarks(
        ".available and .can_point and .can_draw and (.people | map(select(.you)) | length) == 1",
        0, 30000))
        << "stream " << run << "\n" << owner.diagnostics() << engine.output();
    if (run == 1) {
      ASSERT_TRUE(owner.send("marks draw\n"));
      EXPECT_TRUE(owner.waitForMarks(".tool == \"draw\"")) << owner.diagnostics();
    }
  }
}

// One engine with its coach on in drawing mode, the owner and a guest streaming at once.
TEST(PlayerMarks, DrawClearAndAskBetweenTwoPlayersOfTheEngine) {
  test::engine_host_t engine{TF_ENGINE_PATH};
  engine.pair_client();
  engine.pair_other_client("guest", k_GuestWithoutMarks);
  engine.set_apps_json(R"({"env":{},"apps":[{"name":"Desktop"}]})");
  engine.add_option("coach_mode=draw");
  ASSERT_TRUE(tp_test::sharedSound().ok());
  ASSERT_TRUE(engine.start()) << engine.output();
  ASSERT_TRUE(engine.hold_lease()) << engine.output();

  MarksPlayer owner{engine};
  MarksPlayer guest{engine};
  ASSERT_TRUE(owner.spawn("")) << owner.x.error();
  ASSERT_TRUE(tp_test::waitForEvents(owner.out, "connected", 1, 120000))
      << owner.diagnostics() << engine.output();
  ASSERT_TRUE(guest.spawn("guest")) << guest.x.error();
  ASSERT_TRUE(tp_test::waitForEvents(guest.out, "connected", 1, 120000))
      << guest.diagnostics() << engine.output();

  // Each sees the other in the roster: the guest lists the owner with its kind and colour.
  ASSERT_TRUE(owner.waitForMarks(
      ".available and .can_draw and (.people | map(select(.you)) | length) == 1"))
      << owner.diagnostics();
  ASSERT_TRUE(
      guest.waitForMarks(".available and ([.people[] | select(.kind == \"owner\")] | length) == 1"))
      << guest.diagnostics() << engine.output();
  const std::string ownerId = tp_test::jq(owner.lastMarks(), ".people[] | select(.you) | .id");
  const std::string seen = guest.lastMarks();
  EXPECT_EQ(tp_test::jq(seen, ".people[] | select(.id == " + ownerId +
                                  ") | [.kind, .you] | map(tostring) | join(\" \")"),
            "owner false")
      << seen;
  EXPECT_EQ(tp_test::jq(seen, ".people[] | select(.id == " + ownerId +
                                  ") | .colour | test(\"^#[0-9a-f]{6}$\")"),
            "true")
      << seen;
  EXPECT_EQ(tp_test::jq(seen, "[.can_point, .can_draw, (.people[] | select(.you) | .kind)] | "
                              "map(tostring) | join(\" \")"),
            "false false guest")
      << seen;

  // The owner draws with its mouse: the stroke reaches the guest.
  ASSERT_TRUE(owner.send("marks draw\n"));
  ASSERT_TRUE(owner.waitForMarks(".tool == \"draw\"")) << owner.diagnostics();
  const std::string stroke = "Coach: stroke 1 of person " + ownerId;
  ASSERT_TRUE(owner.drag()) << owner.diagnostics();
  ASSERT_TRUE(guest.waitForLog(stroke, 1)) << guest.diagnostics() << engine.output();

  // Cleared at the owner: the guest is told that the owner's marks are gone.
  const std::string cleared = "Coach: marks of person " + ownerId + " cleared";
  const size_t clears = guest.logCount(cleared);
  ASSERT_TRUE(owner.send("marks clear\n"));
  EXPECT_TRUE(guest.waitForLog(cleared, clears + 1)) << guest.diagnostics();

  // The guest asks to draw; the request shows until the host grants the right.
  const size_t before = guest.marksCount();
  ASSERT_TRUE(guest.send("marks ask\n"));
  ASSERT_TRUE(guest.waitForMarks(".asks_draw", before)) << guest.diagnostics() << engine.output();
  EXPECT_EQ(tp_test::jq(guest.lastMarks(), ".can_draw"), "false");
  const std::string clients = localApi(engine, "/api/clients/list");
  const std::string uuid =
      tp_test::jq(clients, ".named_certs[] | select(.name == \"guest\") | .uuid");
  ASSERT_FALSE(uuid.empty()) << clients;
  const size_t asked = guest.marksCount();
  const std::string answer = localApi(
      engine, "/api/clients/update",
      "{\"uuid\":\"" + uuid + "\",\"permissions\":" + std::to_string(k_GuestWithMarks) + "}");
  EXPECT_EQ(tp_test::jq(answer, ".status"), "true") << answer;
  ASSERT_TRUE(guest.waitForMarks(".can_draw and (.asks_draw | not)", asked))
      << guest.diagnostics() << engine.output();
}
