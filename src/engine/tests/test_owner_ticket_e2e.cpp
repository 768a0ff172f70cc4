// The owner's devices on the local API: the engine's own link client, enrolled with the suite's
// link server, is welcomed as "h-1" with the fake cloud's key, and from then on an owner ticket
// that the cloud signed for this computer lets a loopback request in as the desktop app's token
// does; one for another computer, an expired one and one signed by another key are refused,
// and the engine's log says why.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <child_process.h>
#include <engine_host.h>
#include <eventually.h>
#include <fake_cloud.h>
#include <link_server.h>

#include "linked_host.h"
#include <nlohmann/json.hpp>


namespace {

// The status code of curl's answer with -i ("HTTP/1.1 200 OK"), or 0.
int status_of(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

} // namespace

TEST(owner_ticket_e2e, a_ticket_signed_for_this_computer_opens_the_local_api) {
  const test::fake_cloud_t cloud;
  const test::fake_cloud_t stranger;
  const std::string code = "KMNPQ-RSTVW";
  test::link_server_t server;
  server.set_script({{"enrollment_codes", {code}},
                     {"welcome", {{"host", "h-1"}, {"cloud_key", cloud.public_key()}}}});
  ASSERT_TRUE(server.start()) << server.output();

  // The host key comes from the link client's own enrolment, as a person would run it.
  test::engine_host_t host{TF_ENGINE_PATH};
  const auto linked = test::link_through(host, TF_ENGINE_PATH, server, code);
  ASSERT_EQ(linked, "") << server.output();
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(host.output(), "Kestrove link: online at https://desk-one.link.example/");
  })) << host.output()
      << server.output();

  const auto api = "https://127.0.0.1:" + std::to_string(host.local_api_port());
  const auto get = [&](const std::string& path, const std::string& ticket) {
    return test::shell_output("curl -sk -i -H 'Authorization: Bearer " + ticket + "' " + api +
                              path + " 2>&1");
  };
  const auto now = test::unix_seconds();

  // The desktop app's own route and an authenticated one: no web user exists, so without a
  // valid ticket the second would send the browser to the welcome page.
  const auto good = cloud.owner_ticket("h-1", now - 5, now + 600);
  const auto info = get("/api/app/info", good);
  EXPECT_EQ(status_of(info), 200) << info << host.output();
  EXPECT_TRUE(test::contains(info, "\"product\":\"Tallowfen\"")) << info;
  const auto config = get("/api/config", good);
  EXPECT_EQ(status_of(config), 200) << config << host.output();

  const struct {
    const char* what;
    std::string ticket;
    std::string reason;
  } refused[] = {
      {"another computer", cloud.owner_ticket("h-2", now - 5, now + 600),
       "ticket is for another computer"},
      {"expired", cloud.owner_ticket("h-1", now - 600, now - 60), "ticket expired"},
      {"another key", stranger.owner_ticket("h-1", now - 5, now + 600), "bad signature"},
  };
  for (const auto& row : refused) {
    const auto answer = get("/api/app/info", row.ticket);
    EXPECT_EQ(status_of(answer), 401) << row.what << "\n" << answer;
    EXPECT_TRUE(test::contains(answer, "App token required")) << row.what << "\n" << answer;
    const auto welcome = get("/api/config", row.ticket);
    EXPECT_EQ(status_of(welcome), 307) << row.what << "\n" << welcome;
    EXPECT_TRUE(test::contains(host.output(),
                               "Web UI: [127.0.0.1] -- owner ticket rejected: " + row.reason))
        << row.what << "\n"
        << host.output();
  }
  EXPECT_EQ(host.stop(), 0) << host.output();
}
