// Native notifications through a desktop notification service on a private session bus: the
// buttons, the answers as codes on the user-interface thread, workers left free while answers
// are awaited, and a failed delivery logged.

#include "notify/notify.h"

#include "logging/logging.h"
#include "notification_service.h"
#include "shell_fixture.h"
#include "webshell/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Answer {
  std::string who;
  int code;
  bool on_ui_thread;
  bool operator==(const Answer&) const = default;
};

class NotifyTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_shell.ok());
    // After the fixture, which leaves no session bus of its own.
    m_service = std::make_unique<test::notification_service_t>();
    ASSERT_TRUE(m_service->ok());
  }
  notify::Action recorder(const std::string& who) {
    return std::make_shared<const std::function<void(const webshell::App&, std::uint8_t)>>(
        [this, who, ui = std::this_thread::get_id()](const webshell::App&, std::uint8_t code) {
          m_answers.push_back({who, code, std::this_thread::get_id() == ui});
        });
  }

  shelltest::ShellFixture m_shell;
  std::unique_ptr<test::notification_service_t> m_service;
  webshell::Builder m_builder;
  webshell::App m_app = m_shell.build(m_builder);
  std::vector<Answer> m_answers; // the UI thread's only
};

TEST_F(NotifyTest, AcceptRejectAndClickGiveTheirCodesOnTheUiThread) {
  notify::show(m_app, "Wren wants to join", "They want to watch. Open Kestrove to let them in.",
               true, recorder("wren"));
  notify::show(m_app, "Ash asks for control", "They want to play with a controller.", true,
               recorder("ash"));
  notify::show(m_app, "Moss wants to join", "They want to watch.", true, recorder("moss"));
  int clicks = 0;
  notify::show_with_action(m_app, "Sharing stopped", "Everyone was disconnected.",
                           [&](const webshell::App&) { ++clicks; });
  notify::show_with_action(m_app, "Hosting is off", "Never clicked.",
                           [&](const webshell::App&) { clicks += 100; });
  const auto shown = m_service->wait_for_shown(5, 10s);
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].app_name, "com.tallowfen.shelltest");
  EXPECT_EQ(shown[0].title, "Wren wants to join");
  EXPECT_EQ(shown[0].body, "They want to watch. Open Kestrove to let them in.");
  EXPECT_EQ(shown[0].actions,
            (std::vector<std::string>{"default", "", "accept", "Accept", "reject", "Reject"}));
  EXPECT_EQ(shown[3].actions, (std::vector<std::string>{"default", ""}));

  // In the user's order, not the order shown.
  ASSERT_TRUE(m_service->invoke(2, "reject"));
  ASSERT_TRUE(m_service->invoke(1, "accept"));
  ASSERT_TRUE(m_service->close(1)); // closing an answered one is no second answer
  ASSERT_TRUE(m_service->invoke(3, "default"));
  ASSERT_TRUE(m_service->invoke(4, "default"));
  ASSERT_TRUE(m_service->close(5)); // dismissed unanswered: nothing runs
  ASSERT_TRUE(shelltest::pump_until([&] { return m_answers.size() >= 3 && clicks >= 1; }, 10s));
  shelltest::pump_for(300ms);
  EXPECT_EQ(m_answers,
            (std::vector<Answer>{{"ash", 0, true}, {"wren", 1, true}, {"moss", 2, true}}));
  EXPECT_EQ(clicks, 1);
}

TEST_F(NotifyTest, TheFirstTwoFromTwoThreadsBothCarryTheBundleIdentifier) {
  // Each case runs in a process of its own, so these are the process's first two.
  std::thread first([&] { notify::show(m_app, "First", "", false, nullptr); });
  std::thread second([&] { notify::show(m_app, "Second", "", false, nullptr); });
  first.join();
  second.join();
  const auto shown = m_service->wait_for_shown(2, 10s);
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& one : shown) {
    EXPECT_EQ(one.app_name, "com.tallowfen.shelltest") << one.title;
  }
}

TEST_F(NotifyTest, NotificationsAwaitingAnswersLeaveEveryWorkerFree) {
  constexpr int waiting = 40; // more than the runtime's blocking workers
  for (int i = 0; i < waiting; ++i) {
    notify::show(m_app, "Guest " + std::to_string(i) + " wants to join", "They want to watch.",
                 true, recorder(std::to_string(i)));
  }
  ASSERT_EQ(m_service->wait_for_shown(waiting, 20s).size(), std::size_t{waiting});
  // Sixteen jobs that each wait for all the others: they finish only when sixteen workers
  // run at the same time, as an engine start and stop need while guests wait for answers.
  constexpr int jobs = 16;
  std::atomic<int> started{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < jobs; ++i) {
    done.push_back(webshell::runtime::spawn_blocking([&started] {
      ++started;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (started < jobs && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
    }));
  }
  for (auto& job : done) {
    ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
  }
  EXPECT_EQ(started, jobs);

  for (std::uint32_t id = waiting; id >= 1; --id) {
    ASSERT_TRUE(m_service->invoke(id, "accept"));
  }
  ASSERT_TRUE(shelltest::pump_until([&] { return m_answers.size() == waiting; }, 20s));
  EXPECT_EQ(m_answers.front(), (Answer{std::to_string(waiting - 1), 1, true}));
  EXPECT_EQ(m_answers.back(), (Answer{"0", 1, true}));
}

TEST_F(NotifyTest, AFailedDeliveryIsLoggedAndRunsNothing) {
  test::temp_dir_t dir;
  logging::Settings settings;
  settings.to_stdout = false;
  settings.file_path = (dir.path() / "app.log").string();
  ASSERT_EQ(logging::configure(settings), "");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "gone").string()).c_str(), 1);
  notify::show(m_app, "Nobody sees this", "", true, recorder("lost"));
  const bool logged = shelltest::pump_until(
      [&] {
        return test::read_text(settings.file_path)
                   .find("[tallowfen_app_lib::notify][WARN] notification failed: ") !=
               std::string::npos;
      },
      10s);
  logging::reset();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", m_service->address().c_str(), 1);
  EXPECT_TRUE(logged);
  EXPECT_TRUE(m_answers.empty());
}

} // namespace
