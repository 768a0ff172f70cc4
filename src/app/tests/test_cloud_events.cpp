// tallowfen-app under Xvfb against the suite's fake cloud, through its events socket: naming
// this computer wakes the socket, whose greeting turns the cloud online and refreshes the
// account's lists in order; a friend request posts its notification; a device event whose
// refresh fails turns the cloud offline until the next socket's greeting.

#include "app_page.h"
#include "app_session.h"
#include "cloud_service.h"
#include "notification_host.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using namespace apptest;
using nlohmann::json;

// The paths of the fake's calls, "METHOD /path" each.
std::vector<std::string> call_keys(const json& world) {
  std::vector<std::string> keys;
  for (const auto& call : world["calls"]) {
    keys.push_back(call.value("method", "") + " " + call.value("path", ""));
  }
  return keys;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

TEST(AppCloudEvents, TheSocketsEventsReachThePageAndTheDesktop) {
  test::fake_cloud_service_t cloud;
  ASSERT_TRUE(cloud.ok()) << cloud.output();
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  NotificationHost notices(session.bus_address());
  ASSERT_TRUE(notices.ok());
  session.add_environment("TALLOWFEN_CLOUD_URL=" + cloud.url());
  AppPage page;
  session.add_environment(page.environment());
  const auto app = session.launch({});
  ASSERT_GT(app.pid, 0);
  const auto shows = [&] {
    return session.read(session.log_path()) + "\n" + cloud.world().dump() + "\n" + cloud.output();
  };
  ASSERT_TRUE(page.wait_until("document.readyState === 'complete' && !!window.__TALLOWFEN_IPC__", 60s))
      << shows();

  // First run: no socket until the account exists.
  const auto named = page.evaluate(
      "window.__TALLOWFEN_IPC__.invoke('identity_set_name', {name: 'Fen'})"
      ".then((value) => ({value}), (error) => ({error: String(error)}))");
  ASSERT_TRUE(named) << page.error();
  ASSERT_FALSE(json::parse(*named).contains("error")) << *named;
  const std::string account = cloud.world()["accounts"][0]["id"];

  // The greeting: online, then the lists in order.
  ASSERT_TRUE(page.wait_until("document.getElementById('cloud')?.dataset.cloud === 'online'", 60s))
      << shows();
  const std::vector<std::string> lists{"GET /friends", "GET /computers", "GET /devices",
                                       "GET /invites"};
  ASSERT_TRUE(session.wait_for(
      [&] {
        const auto keys = call_keys(cloud.world());
        const auto me = std::find(keys.begin(), keys.end(), "GET /me");
        return me != keys.end() && keys.end() - me > 4 &&
               std::vector<std::string>(me + 1, me + 5) == lists;
      },
      60s))
      << shows();
  // Online already while waiting for the account: no line for the greeting.
  EXPECT_EQ(count(session.read(session.log_path()), "cloud: online"), 0u) << shows();

  // A friend asks: a notification.
  cloud.push_event(account, {{"type", "friend_request"},
                             {"request",
                              {{"id", "fr-9"},
                               {"from", {{"id", "305117"}, {"name", "Wren"}}},
                               {"created_at", 1700000000}}}});
  ASSERT_TRUE(session.wait_for(
      [&] {
        for (const auto& notice : notices.shown()) {
          if (notice.summary == "Wren wants to be friends" && notice.body == "Open Kestrove to answer.") {
            return true;
          }
        }
        return false;
      },
      60s))
      << shows();

  // The devices changed, and reading them fails: the connection ends and the cloud is offline.
  // The next socket may bring it back within a poll of the page, so the page keeps each state
  // its indicator takes.
  ASSERT_TRUE(page.evaluate("(() => { const cloud = document.getElementById('cloud');"
                            " window.__cloudStates = [];"
                            " new MutationObserver(() => window.__cloudStates.push(cloud.dataset.cloud))"
                            ".observe(cloud, {attributes: true, attributeFilter: ['data-cloud']});"
                            " return true; })()"))
      << page.error();
  cloud.fail_next("GET /devices", 503, {{"error", "busy"}, {"message", "Try again soon."}});
  cloud.push_event(account, {{"type", "devices_changed"}});
  ASSERT_TRUE(page.wait_until("window.__cloudStates.some((state) => state !== 'online')", 60s)) << shows();
  ASSERT_TRUE(session.wait_for(
      [&] { return session.read(session.log_path()).find("cloud: offline (Try again soon.)") !=
                   std::string::npos; },
      60s))
      << shows();

  // The next socket's greeting brings it back, said once.
  ASSERT_TRUE(page.wait_until("document.getElementById('cloud')?.dataset.cloud === 'online'", 60s))
      << shows();
  ASSERT_TRUE(session.wait_for(
      [&] { return count(session.read(session.log_path()), "[INFO] cloud: online") == 1; }, 30s))
      << shows();
  session.terminate(app);
}

} // namespace
