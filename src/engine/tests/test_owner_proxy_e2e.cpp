// The owner proxy of the engine as built: its own link client, enrolled with the suite's link
// server, knows the fake cloud's key, so an owner ticket signed for this computer reaches the
// engine's own local API through the viewer port. The desktop app's routes, dot segments,
// tickets of another computer and the methods without an owner route stay out.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include <child_process.h>
#include <engine_host.h>
#include <eventually.h>
#include <fake_cloud.h>
#include <link_server.h>

#include "linked_host.h"


// Named: the suite's files share one unity translation unit.
namespace owner_proxy_e2e_case {

struct answer_t {
  int status = 0;
  std::string head;
  std::string body;
};

std::ostream& operator<<(std::ostream& out, const answer_t& answer) {
  return out << answer.head << "\r\n\r\n" << answer.body;
}

answer_t curl(const std::string& method, const std::string& url, const std::string& ticket) {
  std::string command = "curl -sk -i --path-as-is --max-time 30 -X " + method;
  if (!ticket.empty()) {
    command += " -H 'Authorization: Bearer " + ticket + "'";
  }
  const auto raw = test::shell_output(command + " '" + url + "' 2>&1");
  answer_t answer;
  const auto split = raw.find("\r\n\r\n");
  answer.head = raw.substr(0, split);
  answer.body = split == std::string::npos ? std::string{} : raw.substr(split + 4);
  if (answer.head.starts_with("HTTP/1.1 ") && answer.head.size() >= 12) {
    answer.status = std::stoi(answer.head.substr(9, 3));
  }
  return answer;
}

bool has_header(const answer_t& answer, const std::string& line) {
  return std::regex_search(answer.head, std::regex{"\r\n" + line + "(\r\n|$)", std::regex::icase});
}

TEST(owner_proxy_e2e, an_owner_ticket_reaches_the_local_api_through_the_viewer_port) {
  const test::fake_cloud_t cloud;
  const std::string code = "KMNPQ-RSTVW";
  test::link_server_t server;
  server.set_script({{"enrollment_codes", {code}},
                     {"welcome", {{"host", "h-1"}, {"cloud_key", cloud.public_key()}}}});
  ASSERT_TRUE(server.start()) << server.output();

  test::engine_host_t host{TF_ENGINE_PATH};
  const auto linked = test::link_through(host, TF_ENGINE_PATH, server, code);
  ASSERT_EQ(linked, "") << server.output();
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(host.output(), "Kestrove link: online at") &&
           test::contains(host.output(), "WebRTC browser viewer available at");
  })) << host.output()
      << server.output();

  const auto viewer = "https://127.0.0.1:" + std::to_string(host.base_port() + 2);
  const auto api = "https://127.0.0.1:" + std::to_string(host.local_api_port());
  const auto now = test::unix_seconds();
  const auto good = cloud.owner_ticket("h-1", now - 5, now + 600);

  // The same answer as the local API's own, with only its content type and no-store. The local
  // API lets in no request without the ticket, so its 200 shows the header went along; its
  // request log shows the query did.
  const auto bare = curl("GET", api + "/api/config", "");
  ASSERT_NE(bare.status, 200) << bare;
  const auto direct = curl("GET", api + "/api/config", good);
  ASSERT_EQ(direct.status, 200) << direct << host.output();
  const auto proxied = curl("GET", viewer + "/_owner/api/config?x=1", good);
  EXPECT_EQ(proxied.status, 200) << proxied << host.output();
  EXPECT_EQ(proxied.body, direct.body);
  EXPECT_TRUE(has_header(proxied, "Cache-Control: no-store")) << proxied;
  EXPECT_FALSE(has_header(proxied, "Set-Cookie:.*")) << proxied;
  const std::regex forwarded{"Owner API: .* GET /api/config\\?x=1 -> 200 OK"};
  const std::regex query_arrived{"[: ]x -- 1\r?\n"};
  EXPECT_TRUE(tf::testsupport::eventually([&] {
    const auto output = host.output();
    return std::regex_search(output, forwarded) && std::regex_search(output, query_arrived);
  })) << host.output();

  const std::string unauthorized = R"({"error":"Owner ticket required","status":false})";
  const struct {
    const char* what;
    std::string method;
    std::string path;
    std::string ticket;
    int status;
    std::string body; // empty: any
  } rows[] = {
      // The local API lets this ticket in here (the owner-ticket case shows it); the proxy not.
      {"app route", "GET", "/_owner/api/app/info", good, 403,
       R"({"error":"Not available through the owner API","status":false})"},
      {"dot segments", "GET", "/_owner/api/../api/app/info", good, 400,
       R"({"error":"Bad Request","status":false})"},
      {"encoded dots", "GET", "/_owner/api/%2e%2e/api/app/info", good, 400,
       R"({"error":"Bad Request","status":false})"},
      {"another computer", "GET", "/_owner/api/config",
       cloud.owner_ticket("h-2", now - 5, now + 600), 401, unauthorized},
      {"no ticket", "GET", "/_owner/api/config", "", 401, unauthorized},
      {"another prefix", "GET", "/_owner/api/config",
       cloud.ticket(test::clip_ticket_prefix,
                    test::fake_cloud_t::owner_payload("h-1", now - 5, now + 600)),
       401, unauthorized},
      {"PUT", "PUT", "/_owner/api/config", good, 404, ""},
      {"PATCH", "PATCH", "/_owner/api/config", good, 404, ""},
  };
  for (const auto& row : rows) {
    const auto got = curl(row.method, viewer + row.path, row.ticket);
    EXPECT_EQ(got.status, row.status) << row.what << "\n" << got;
    if (!row.body.empty()) {
      EXPECT_EQ(got.body, row.body) << row.what;
    }
  }
  // Each refusal is logged as it is answered; the log may reach its file after curl has ended.
  for (const char* line : {"Owner API: refused (ticket is for another computer)", "Owner API: refused /api/app/info"}) {
    EXPECT_TRUE(host.process()->wait_for_output(line, std::chrono::seconds{30})) << line << "\n" << host.output();
  }

  // "/api/app" itself is not the desktop app's: the local API answers it, whatever it says.
  const auto app = curl("GET", viewer + "/_owner/api/app", good);
  const auto app_direct = curl("GET", api + "/api/app", good);
  EXPECT_EQ(app.status, app_direct.status) << app << "\n" << app_direct;
  EXPECT_EQ(app.body, app_direct.body);
  // The local API's own headers stay behind.
  ASSERT_TRUE(has_header(app_direct, "X-Frame-Options: DENY")) << app_direct;
  EXPECT_FALSE(has_header(app, "X-Frame-Options: DENY")) << app;
  EXPECT_TRUE(has_header(app, "Cache-Control: no-store")) << app;
  EXPECT_EQ(host.stop(), 0) << host.output();
}

} // namespace owner_proxy_e2e_case
