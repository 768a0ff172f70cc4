// The application state, its wake signal, and the core's helpers with fake targets.

#include "core/answers.h"
#include "core/app_state.h"
#include "core/helpers.h"
#include "core/windows.h"
#include "engine/engine.h"
#include "logging/logging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;

TEST(AppState, EachFieldStartsEmptyAndTheEngineLinkIsShared) {
  core::AppState state;
  EXPECT_EQ(state.engine(), nullptr);
  EXPECT_FALSE(state.pending_link.get());
  EXPECT_FALSE(state.fast_poll_until.get());
  EXPECT_EQ(state.next_join_number.fetch_add(1), 1u);
  EXPECT_EQ(state.next_join_number.load(), 2u);
  EXPECT_TRUE(state.join_connections.get().empty());
  EXPECT_TRUE(state.known_hosts.get().hosts.empty());

  auto link = std::make_shared<engine::Engine>(47990, "/nonexistent", nullptr, "t");
  state.set_engine(link);
  auto held = state.engine();
  EXPECT_EQ(held, link);
  state.set_engine(nullptr);
  EXPECT_EQ(state.engine(), nullptr);
  EXPECT_EQ(held->url("/api/config"), "https://127.0.0.1:47990/api/config"); // still usable
}

TEST(AppState, WatchingClosely) {
  core::AppState state;
  EXPECT_FALSE(state.fast_polling());
  state.watch_engine_closely();
  const auto first = *state.fast_poll_until.get();
  EXPECT_TRUE(state.fast_polling());
  std::this_thread::sleep_for(20ms);
  state.watch_engine_closely();
  const auto second = *state.fast_poll_until.get();
  EXPECT_GE(second - first, 20ms);
  EXPECT_LE(second - std::chrono::steady_clock::now(), core::fast_poll_window);
  EXPECT_GT(second - std::chrono::steady_clock::now(), core::fast_poll_window - 1s);
  state.fast_poll_until.set(std::chrono::steady_clock::now() - 1ms);
  EXPECT_FALSE(state.fast_polling());
}

TEST(WakeSignal, ANotificationNobodyWaitedForIsKeptOnce) {
  core::WakeSignal wake;
  EXPECT_FALSE(wake.wait_for(10ms));
  wake.notify();
  wake.notify();
  EXPECT_TRUE(wake.wait_for(10ms)); // the kept one
  EXPECT_FALSE(wake.wait_for(10ms)); // only one is kept
}

TEST(WakeSignal, EachNotificationWakesOneWaiter) {
  core::WakeSignal wake;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (wake.wait_for(5s)) {
        ++woken;
      }
    });
  }
  std::this_thread::sleep_for(100ms); // all three wait now
  wake.notify();
  wake.notify();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(woken.load(), 2);
  wake.notify();
  for (auto& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(woken.load(), 3);
  EXPECT_FALSE(wake.wait_for(10ms)); // nothing left over
}

TEST(AppHelpers, ProtocolUrlsAndErrorChains) {
  EXPECT_EQ(core::protocol_url("tfhost", "/"), "tfhost://localhost/");
  EXPECT_EQ(core::protocol_url("tfhost", "/tallowfen"), "tfhost://localhost/tallowfen");
  EXPECT_EQ(core::protocol_url("tfjoin", "/index.html?x=1#top"),
            "tfjoin://localhost/index.html?x=1#top");

  try {
    try {
      try {
        throw std::runtime_error("connection refused");
      } catch (...) {
        std::throw_with_nested(std::runtime_error("client error (Connect)"));
      }
    } catch (...) {
      std::throw_with_nested(std::runtime_error("error sending request"));
    }
  } catch (const std::exception& error) {
    EXPECT_EQ(core::describe_error(error),
              "error sending request: client error (Connect): connection refused");
  }
  EXPECT_EQ(core::describe_error(std::runtime_error("alone")), "alone");
}

TEST(AppHelpers, UnicodeWhiteSpaceAtTheEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"\t\v\f\r\n ab c \u00a0\u3000", "ab c"},
      {"\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f x", "x"},
      {"x\u200b", "x\u200b"},         // a zero-width space is not white space
      {"\xe3\x80", "\xe3\x80"},       // a cut sequence stays
      {"\xf0\xe3\x80\x80", "\xf0"},  // a broken lead before a whole U+3000
      {"\u00e9\u00a0", "\u00e9"},
      {" \u3000 ", ""},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(core::trim_white_space(text), trimmed) << text;
  }
  EXPECT_EQ(core::white_space_at("a\u2009b", 1), 3U);
  EXPECT_EQ(core::white_space_at("a\u2009b", 2), 0U);
}

TEST(AppMainWindow, PageLoadLinesAndTheMainWindowsNavigationFilter) {
  EXPECT_EQ(core::page_load_line("main", "tfapp://localhost/index.html?indicator=1#x"),
            "main loaded tfapp://localhost/index.html");
  EXPECT_EQ(core::page_load_line("join-2", "https://user@host.example:8443/v/?a"),
            "join-2 loaded https://host.example/v/");
  EXPECT_EQ(core::page_load_line("panel", "about:blank"), "panel loaded about://blank");
  EXPECT_TRUE(core::main_navigation_allowed("tfapp://localhost/second.html"));
  EXPECT_TRUE(core::main_navigation_allowed("http://tfapp.localhost/index.html"));
  EXPECT_FALSE(core::main_navigation_allowed("https://example.invalid/"));
  EXPECT_FALSE(core::main_navigation_allowed("tfhost://localhost/tallowfen"));
  const auto options = core::main_window_options();
  EXPECT_EQ(options.label, "main");
  EXPECT_EQ(options.url, "tfapp://localhost/index.html");
  EXPECT_EQ(options.title, "Kestrove");
  EXPECT_EQ(std::make_pair(options.width, options.height), std::make_pair(1120, 740));
  EXPECT_EQ(std::make_pair(options.min_width, options.min_height), std::make_pair(820, 560));
}

class AppAnswers : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/tf-core-XXXXXX";
    dir = ::mkdtemp(pattern);
    logging::Settings settings;
    settings.to_stdout = false;
    settings.file_path = (dir / "log.txt").string();
    ASSERT_EQ(logging::configure(settings), "");
  }
  void TearDown() override {
    logging::reset();
    std::filesystem::remove_all(dir);
  }
  std::string log() const {
    std::ifstream in(dir / "log.txt");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path dir;
};

struct Fakes {
  std::vector<std::string> calls;
  std::string failure; // what the cloud and shell answer
  core::AnswerTargets targets() {
    core::AnswerTargets t;
    t.show_main_window = [this] { calls.push_back("show main"); };
    t.spawn = [this](std::function<void()> task) {
      calls.push_back("task");
      task();
    };
    t.cloud_post_empty = [this](const std::string& path) {
      calls.push_back("POST " + path);
      return failure;
    };
    t.answer_guest = [this](const std::string& id, bool allow) {
      calls.push_back("guest " + id + (allow ? " allow" : " refuse"));
      return failure;
    };
    t.answer_control = [this](const std::string& id, bool allow) {
      calls.push_back("control " + id + (allow ? " allow" : " refuse"));
      return failure;
    };
    return t;
  }
};

TEST_F(AppAnswers, NotificationAnswersZeroToTwo) {
  struct Case {
    const char* kind;
    int answer;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"room", 2, {"show main"}},
      {"room", 1, {"task", "POST /rooms/r1/guests/g1/admit"}},
      {"room", 0, {"task", "POST /rooms/r1/guests/g1/reject"}},
      {"room", 7, {}},
      {"waiting", 2, {"show main"}},
      {"waiting", 1, {"task", "guest g2 allow"}},
      {"waiting", 0, {"task", "guest g2 refuse"}},
      {"control", 1, {"task", "control g2 allow"}},
      {"control", 0, {"task", "control g2 refuse"}},
      {"control", -1, {}},
  };
  for (const auto& c : cases) {
    Fakes fakes;
    const std::string kind = c.kind;
    const auto handler =
        kind == "room" ? core::room_answer_handler(fakes.targets(), "/rooms/r1/guests/g1/")
                       : core::guest_answer_handler(fakes.targets(), "g2",
                                                    kind == "waiting" ? core::GuestRequest::waiting
                                                                      : core::GuestRequest::control);
    handler(c.answer);
    EXPECT_EQ(fakes.calls, c.calls) << kind << " " << c.answer;
  }
  EXPECT_EQ(log(), "");

  Fakes failing;
  failing.failure = "offline";
  core::room_answer_handler(failing.targets(), "/rooms/r/guests/g/")(1);
  core::guest_answer_handler(failing.targets(), "g", core::GuestRequest::control)(0);
  const auto text = log();
  EXPECT_NE(text.find("][tallowfen_app_lib][WARN] room answer failed: offline\n"), std::string::npos);
  EXPECT_NE(text.find("][tallowfen_app_lib][WARN] answer from notification failed: offline\n"),
            std::string::npos);
}

TEST_F(AppAnswers, MacHostingStartsOnlyWhenTheOwnerLeftItOn) {
  struct Case {
    bool enabled;
    std::string failure;
    std::vector<std::string> calls;
    bool warned;
  };
  const Case cases[] = {
      {false, "", {"remove agent", "read prefs"}, false},
      {true, "", {"remove agent", "read prefs", "hosting on"}, false},
      {true, "the engine is missing", {"remove agent", "read prefs", "hosting on"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    std::thread::id remover;
    core::MacHostingStart steps;
    steps.remove_old_launch_agent = [&] {
      remover = std::this_thread::get_id();
      std::this_thread::sleep_for(20ms); // the task waits for it
      calls.push_back("remove agent");
    };
    steps.mac_host_enabled = [&] {
      calls.push_back("read prefs");
      return c.enabled;
    };
    steps.set_mac_host_on = [&] {
      calls.push_back("hosting on");
      return c.failure;
    };
    core::mac_hosting_start(steps);
    EXPECT_EQ(calls, c.calls);
    EXPECT_NE(remover, std::this_thread::get_id()); // on a blocking worker
    EXPECT_EQ(log().find("could not start Mac hosting with the app: the engine is missing") !=
                  std::string::npos,
              c.warned);
  }
}

TEST(AppEngineLink, TheTokenIsReadAgainOnlyWhenItChanged) {
  char pattern[] = "/tmp/tf-token-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  const auto file = dir / "token";
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  std::ofstream(file) << a << "\n";
  const auto first = engine::read_token(file);
  ASSERT_TRUE(std::holds_alternative<std::string>(first));
  engine::Engine link(47990, file, nullptr, std::get<std::string>(first));
  EXPECT_EQ(link.token(), a);
  EXPECT_FALSE(link.reload_token());
  std::ofstream(file) << b;
  EXPECT_TRUE(link.reload_token());
  EXPECT_EQ(link.token(), b);
  std::ofstream(file) << "not a token";
  EXPECT_FALSE(link.reload_token());
  std::filesystem::remove(file);
  EXPECT_FALSE(link.reload_token());
  EXPECT_EQ(link.token(), b);
  EXPECT_EQ(link.url("/api/app/info"), "https://127.0.0.1:47990/api/app/info");
  std::filesystem::remove_all(dir);
}

} // namespace
