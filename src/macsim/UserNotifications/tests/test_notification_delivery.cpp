// Delivery through a desktop notification service on a private session bus: what is shown,
// which answers reach the delegate, and that waiting for answers holds no thread.

#include "UserNotifications/UserNotifications.h"

#include "notification_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>

namespace {

using namespace std::chrono_literals;

class recorder_t : public UNUserNotificationCenterDelegate {
public:
  void didReceiveNotificationResponse(const UNNotificationResponse& response) override {
    std::lock_guard lock{m_mutex};
    m_responses.push_back(response.requestIdentifier + " " + response.actionIdentifier);
    m_changed.notify_all();
  }
  // The answers once there are `count`, or what came within the time-out.
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock{m_mutex};
    m_changed.wait_for(lock, timeout, [&] { return m_responses.size() >= count; });
    return m_responses;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_responses;
};

// Delivers and waits for the completion: its error text.
std::string deliver(const std::string& identifier, const std::string& category) {
  std::promise<std::string> done;
  auto result = done.get_future();
  UNUserNotificationCenter::currentNotificationCenter().addNotificationRequest(
      {identifier, {"Title " + identifier, "Body " + identifier, category}},
      [&done](const std::string& error) { done.set_value(error); });
  if (result.wait_for(20s) != std::future_status::ready) {
    return "no completion";
  }
  return result.get();
}

class NotificationDelivery : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_service.ok());
    auto& center = UNUserNotificationCenter::currentNotificationCenter();
    macsim::user_notifications::set_bundle_identifier("com.tallowfen.deliverytest");
    center.setNotificationCategories({{"ask", {{"accept", "Accept"}, {"reject", "Reject"}}}});
    center.setDelegate(m_recorder);
  }
  void TearDown() override {
    UNUserNotificationCenter::currentNotificationCenter().setDelegate(nullptr);
  }

  test::notification_service_t m_service;
  std::shared_ptr<recorder_t> m_recorder = std::make_shared<recorder_t>();
};

TEST_F(NotificationDelivery, ShowsTitleBodyButtonsAndTheBundleIdentifier) {
  ASSERT_EQ(deliver("n1", "ask"), "");
  ASSERT_EQ(deliver("n2", ""), "");
  const auto shown = m_service.wait_for_shown(2, 5s);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].app_name, "com.tallowfen.deliverytest");
  EXPECT_EQ(shown[0].title, "Title n1");
  EXPECT_EQ(shown[0].body, "Body n1");
  EXPECT_EQ(shown[0].actions,
            (std::vector<std::string>{"default", "", "accept", "Accept", "reject", "Reject"}));
  // Without buttons a click still reaches the program.
  EXPECT_EQ(shown[1].actions, (std::vector<std::string>{"default", ""}));
}

TEST_F(NotificationDelivery, EachAnswerReachesTheDelegateOnce) {
  for (const char* id : {"a", "b", "c", "d"}) {
    ASSERT_EQ(deliver(id, "ask"), "");
  }
  ASSERT_EQ(m_service.wait_for_shown(4, 5s).size(), 4u);
  // Answered out of order; the service closes each answered one, which is no second answer.
  ASSERT_TRUE(m_service.invoke(3, "default"));
  ASSERT_TRUE(m_service.close(3));
  ASSERT_TRUE(m_service.invoke(1, "reject"));
  ASSERT_TRUE(m_service.close(1));
  ASSERT_TRUE(m_service.invoke(2, "accept"));
  ASSERT_TRUE(m_service.close(4));            // dismissed without an answer
  ASSERT_TRUE(m_service.invoke(4, "accept")); // too late: it is gone
  EXPECT_EQ(m_recorder->wait_for(5, 3s),
            (std::vector<std::string>{"c default", "a reject", "b accept", "d dismiss"}));
}

TEST_F(NotificationDelivery, OnlyTheServiceThatShowedANotificationAnswersIt) {
  ASSERT_EQ(deliver("x", "ask"), "");
  ASSERT_EQ(m_service.wait_for_shown(1, 5s).size(), 1u);
  ASSERT_TRUE(m_service.invoke_as_another_client(1, "accept"));
  ASSERT_TRUE(m_service.invoke(1, "reject"));
  EXPECT_EQ(m_recorder->wait_for(2, 1s), std::vector<std::string>{"x reject"});
}

TEST_F(NotificationDelivery, HundredsAwaitingAnswersHoldNoThread) {
  const auto threads = [] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
      ++count;
    }
    return count;
  };
  ASSERT_EQ(deliver("warm-up", "ask"), ""); // the dispatch thread exists from here on
  const auto before = threads();
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(deliver("many" + std::to_string(i), "ask"), "");
  }
  EXPECT_EQ(threads(), before);
  ASSERT_EQ(m_service.wait_for_shown(301, 10s).size(), 301u);
  ASSERT_TRUE(m_service.invoke(301, "accept"));
  EXPECT_EQ(m_recorder->wait_for(1, 3s), std::vector<std::string>{"many299 accept"});
}

TEST(NotificationDeliveryFailure, NoBusOrNoServiceIsAnError) {
  test::temp_dir_t dir;
  // Nothing names a bus: none is started on demand.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(deliver("nowhere", "ask"), "no session bus");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "nobody").string()).c_str(),
           1);
  EXPECT_NE(deliver("lost", "ask"), "");
  // A bus on which nobody offers the service.
  test::child_process_t bus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"},
                            {}, dir.path() / "bus.log");
  ASSERT_TRUE(bus.wait_for_output("\n", 10s));
  const auto address = bus.output();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.substr(0, address.find('\n')).c_str(), 1);
  EXPECT_NE(deliver("lost too", "ask"), "");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
