// The account's computers, a join and the device list through a scripted cloud: how replies
// are read (required members, defaults, enumerations, repeated members, records by position),
// what is stored for which account, and what a join sends.

#include "cloud/cloud.h"
#include "cloud/computers.h"
#include "cloud/scripted_cloud.h"

#include "json_edit.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace computers_cases {

using nlohmann::json;
using cloud_test::with;
using cloud_test::without;

const std::string own_offline = "Can't reach Kestrove Cloud \u00b7 check your internet";

json computer(std::string id) {
  return {{"id", std::move(id)},
          {"name", "Desk"},
          {"owner", {{"id", "482193"}, {"name", "Fen"}}},
          {"online", true},
          {"hosting", false},
          {"url", "https://cloud.test/c/1"}};
}

json computers_reply(json mine, json friends = json::array()) {
  return {{"mine", std::move(mine)}, {"friends", std::move(friends)}};
}

const json direct{{"endpoints",
                   {{{"kind", "lan"}, {"address", "192.0.2.4"}, {"https_port", 47990}, {"http_port", 47989}},
                    {{"kind", "public"}, {"https_port", 443}, {"http_port", 80}}}},
                  {"server_cert_sha256", std::string(64, 'a')},
                  {"webtransport", {{"port", 4433}, {"cert_sha256", {std::string(64, 'b')}}, {"not_after", 1900000000}}}};

TEST(CloudComputers, ReadingTheList) {
  struct case_t {
    std::string what;
    std::string text;
    bool readable;
  };
  const auto one = [](json c) { return computers_reply(json::array({std::move(c)})).dump(); };
  const std::vector<case_t> cases{
      {"the least computer", one(computer("c-1")), true},
      {"game null", one(with(computer("c-1"), "game", nullptr)), true},
      {"game a number", one(with(computer("c-1"), "game", 3)), false},
      {"sharing null", one(with(computer("c-1"), "sharing", nullptr)), false},
      {"sharing a text", one(with(computer("c-1"), "sharing", "yes")), false},
      {"access allowed", one(with(computer("c-1"), "access", "allowed")), true},
      {"access another word", one(with(computer("c-1"), "access", "ask")), false},
      {"access null", one(with(computer("c-1"), "access", nullptr)), false},
      {"no url", one(without(computer("c-1"), "url")), false},
      {"no owner", one(without(computer("c-1"), "owner")), false},
      {"an owner without a name", one(with(computer("c-1"), "owner", {{"id", "1"}})), false},
      {"direct null", one(with(computer("c-1"), "direct", nullptr)), true},
      {"direct", one(with(computer("c-1"), "direct", direct)), true},
      {"direct without endpoints", one(with(computer("c-1"), "direct", without(direct, "endpoints"))), false},
      {"an endpoint of another kind",
       one(with(computer("c-1"), "direct",
                with(direct, "endpoints", {{{"kind", "relay"}, {"https_port", 1}, {"http_port", 2}}}))),
       false},
      {"a port beyond 16 bits",
       one(with(computer("c-1"), "direct",
                with(direct, "endpoints", {{{"kind", "lan"}, {"https_port", 65536}, {"http_port", 2}}}))),
       false},
      {"a fractional not_after",
       one(with(computer("c-1"), "direct",
                with(direct, "webtransport", {{"port", 1}, {"cert_sha256", json::array()}, {"not_after", 1.5}}))),
       false},
      {"no friends", json{{"mine", json::array()}}.dump(), false},
      {"a repeated member", R"({"mine": [], "friends": [], "mine": []})", false},
      {"a repeated member deep down",
       R"({"mine": [{"id": "c", "id": "d", "name": "D", "owner": {"id": "1", "name": "F"},
           "online": true, "hosting": true, "url": "u"}], "friends": []})",
       false},
      {"a computer by position", R"({"mine": [["c-1", "Desk", ["482193", "Fen"], true, false]], "friends": []})",
       false},
      {"a computer by position, url and all",
       R"({"mine": [["c-1", "Desk", ["482193", "Fen"], true, false, null, null, true, "allowed", "https://cloud.test/c"]],
           "friends": []})",
       true},
      {"not JSON", "<html>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloud::read_computers(c.text).has_value(), c.readable) << c.what;
  }

  const auto plain = cloud::read_computers(one(computer("c-1")));
  ASSERT_TRUE(plain);
  const auto& read = plain->mine.at(0);
  EXPECT_EQ(read.access, cloud::ComputerAccess::asks);
  EXPECT_FALSE(read.sharing);
  EXPECT_FALSE(read.game);
  EXPECT_FALSE(read.direct);
  EXPECT_EQ(read.owner, (cloud::AccountRef{"482193", "Fen"}));

  const auto by_position = cloud::read_computers(cases[21].text);
  ASSERT_TRUE(by_position);
  EXPECT_TRUE(by_position->mine.at(0).sharing);
  EXPECT_EQ(by_position->mine.at(0).access, cloud::ComputerAccess::allowed);

  const auto reached = cloud::read_computers(one(with(computer("c-1"), "direct", direct)));
  ASSERT_TRUE(reached && reached->mine.at(0).direct);
  const auto& info = *reached->mine.at(0).direct;
  ASSERT_EQ(info.endpoints.size(), 2U);
  EXPECT_EQ(info.endpoints[0], (link_proto::direct_endpoint_t{link_proto::endpoint_kind_e::lan, "192.0.2.4", 47990, 47989}));
  EXPECT_EQ(info.endpoints[1], (link_proto::direct_endpoint_t{link_proto::endpoint_kind_e::public_, "", 443, 80}));
  ASSERT_TRUE(info.webtransport);
  EXPECT_EQ(info.webtransport->port, 4433);
  EXPECT_EQ(info.webtransport->not_after, 1900000000U);
}

TEST(CloudComputers, ReadingAJoin) {
  const json join{{"ticket", "tk-1"}, {"url", "https://cloud.test/j/1"}, {"approval", "skip"}};
  const std::vector<std::pair<json, bool>> cases{
      {join, true},
      {with(join, "approval", "required"), true},
      {with(join, "approval", "maybe"), false},
      {without(join, "approval"), false},
      {without(join, "ticket"), false},
      {with(join, "direct", direct), true},
      {with(join, "direct", json::object()), false},
      {json::array({"tk-1", "https://cloud.test/j/1", "required"}), true},
  };
  for (const auto& [reply, readable] : cases) {
    EXPECT_EQ(cloud::read_join(reply.dump()).has_value(), readable) << reply.dump();
  }
  EXPECT_EQ(cloud::read_join(join.dump())->approval, cloud::JoinApproval::skip);
}

class CloudAccountLists : public ::testing::Test {
protected:
  void SetUp() override {
    m_scripted.install(m_client);
    sign_in("482193");
    m_client.set_session("token-1", 3600);
  }
  void sign_in(const std::string& id) {
    m_client.edit_account([&](cloud::AccountSnapshot& account) { account.account = cloud::AccountRef{id, "Fen"}; });
  }

  cloud::Cloud m_client{"https://cloud.test", nullptr, nullptr, "Desk"};
  cloudtest::ScriptedCloud m_scripted;
};

TEST_F(CloudAccountLists, ComputersAreStoredForTheAccountThatAsked) {
  m_scripted.script("GET /computers", cloudtest::ok(computers_reply({computer("c-1")}, {computer("c-2")})));
  EXPECT_FALSE(m_client.computers());
  auto stored = m_client.account_snapshot().computers;
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->mine.at(0).id, "c-1");
  EXPECT_EQ(stored->friends.at(0).id, "c-2");

  // An unreadable list is the offline error and leaves the stored one.
  m_scripted.clear();
  m_scripted.script("GET /computers", cloudtest::ok({{"mine", json::array()}}));
  const auto unreadable = m_client.computers();
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->code, "offline");
  EXPECT_EQ(unreadable->message, own_offline);
  EXPECT_EQ(m_client.account_snapshot().computers, stored);

  // The cloud's own error passes through.
  m_scripted.clear();
  m_scripted.script("GET /computers", cloudtest::refused(403, "forbidden", "Not yours."));
  EXPECT_EQ(m_client.computers()->message, "Not yours.");

  // Signed out, or moved to another account, while the request was out: nothing is stored.
  for (const auto& next : {std::optional<std::string>{}, std::optional<std::string>{"739104"}}) {
    m_client.edit_account([](cloud::AccountSnapshot& account) { account.computers.reset(); });
    sign_in("482193");
    m_client.set_session("token-1", 3600);
    m_scripted.clear();
    m_scripted.script("GET /computers", cloudtest::ok(computers_reply({computer("c-9")})));
    m_scripted.before_answer([&](const cloud::Request&) {
      if (next) {
        sign_in(*next);
      } else {
        m_client.forget_session(false);
      }
    });
    EXPECT_FALSE(m_client.computers());
    m_scripted.before_answer(nullptr);
    EXPECT_FALSE(m_client.account_snapshot().computers) << next.value_or("signed out");
  }

  // A session without an account (signed out since): asked, never stored.
  m_client.forget_session(false);
  m_client.set_session("token-1", 3600);
  m_scripted.clear();
  m_scripted.script("GET /computers", cloudtest::ok(computers_reply({computer("c-9")})));
  EXPECT_FALSE(m_client.computers());
  EXPECT_FALSE(m_client.account_snapshot().computers);
}

TEST_F(CloudAccountLists, AJoinSendsTheDigestOnly) {
  const json join{{"ticket", "tk-1"}, {"url", "https://cloud.test/j/1"}, {"approval", "required"}};
  m_scripted.script("POST /computers/c-1/connect", cloudtest::ok(join));
  const auto plain = m_client.join_computer("/computers/c-1/connect", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<cloud::JoinResponse>(plain));
  EXPECT_EQ(std::get<cloud::JoinResponse>(plain).ticket, "tk-1");
  EXPECT_FALSE(std::get<cloud::JoinResponse>(plain).direct);
  m_client.join_computer("/computers/c-1/connect", std::string(64, 'f'));
  const auto calls = m_scripted.calls_to("POST /computers/c-1/connect");
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].body, json::object());
  EXPECT_EQ(calls[1].body, (json{{"client_cert_sha256", std::string(64, 'f')}}));

  m_scripted.clear();
  m_scripted.script("POST /invites/v-1/accept", cloudtest::ok(with(join, "approval", "later")));
  const auto odd = m_client.join_computer("/invites/v-1/accept", std::nullopt);
  EXPECT_EQ(std::get<cloud::CloudError>(odd).code, "offline");
  m_scripted.clear();
  m_scripted.script("POST /invites/v-1/accept", cloudtest::refused(404, "not_found", "Gone."));
  EXPECT_EQ(std::get<cloud::CloudError>(m_client.join_computer("/invites/v-1/accept", std::nullopt)).code,
            "not_found");
}

TEST_F(CloudAccountLists, DevicesNeedTheirList) {
  struct case_t {
    json reply;
    std::string stored;
    bool failed;
  };
  const std::vector<case_t> cases{
      {{{"devices", {{{"public_key", "k-1"}, {"odd", {1, 2}}}}}}, R"([{"odd":[1,2],"public_key":"k-1"}])", false},
      {{{"devices", json::array()}}, "[]", false},
      {json::object(), "keep", true},
      {{{"devices", nullptr}}, "keep", true},
      {{{"devices", {{"public_key", "k-1"}}}}, "keep", true},
      {json::array(), "keep", true},
  };
  for (const auto& c : cases) {
    m_client.edit_account([](cloud::AccountSnapshot& account) { account.devices_json = "keep"; });
    m_scripted.clear();
    m_scripted.script("GET /devices", cloudtest::ok(c.reply));
    const auto error = m_client.devices();
    EXPECT_EQ(error.has_value(), c.failed) << c.reply.dump();
    if (error) {
      EXPECT_EQ(error->message, own_offline);
    }
    EXPECT_EQ(m_client.account_snapshot().devices_json, c.stored) << c.reply.dump();
  }
}

} // namespace computers_cases
