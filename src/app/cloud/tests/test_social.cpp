// The account's friends and open invites as the cloud client reads and caches them: how the
// grants are derived from the cloud's older and newer names, which lists read, what kind of
// place an invite points to and its title, and that a failed or late fetch leaves the cache.

#include "cloud/cloud.h"
#include "cloud/scripted_cloud.h"
#include "link_proto/cloud_reading.h"

#include "json_edit.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using cloud_test::with;
using cloud_test::without;

cloud::FriendPermissions derived(const json& wire) {
  const auto read = link_proto::cloud::decode_value<cloud::FriendPermissionsWire>(wire);
  EXPECT_TRUE(read.ok()) << wire.dump();
  return read.ok() ? cloud::permissions_from(read.get()) : cloud::FriendPermissions{};
}

TEST(FriendGrants, PointAndDrawFromTheOlderNames) {
  const std::vector<std::pair<json, bool>> cases{
      {{{"point", true}, {"draw", true}}, true},
      {{{"point", true}}, false},
      {{{"point", true}, {"draw", true}, {"point_draw", false}}, false},
      {{{"point", true}, {"draw", nullptr}}, false},
      {{{"point", false}, {"draw", true}}, false},
      {{{"point_draw", true}}, true},
      {{{"point_draw", true}, {"point", false}}, true},
      {{{"point_draw", nullptr}, {"point", true}, {"draw", true}}, true},
  };
  for (const auto& [wire, point_draw] : cases) {
    EXPECT_EQ(derived(wire).point_draw, point_draw) << wire.dump();
  }
  EXPECT_EQ(derived(json::object()), cloud::FriendPermissions{});
  EXPECT_EQ(cloud::permissions_json(derived(json::object())),
            json::parse(R"({"gamepad": false, "keyboard": false, "mouse": false,
              "keyboard_as_controller": false, "skip_approval": false,
              "watch_without_approval": false, "clip_without_approval": false,
              "point_draw": false})"));
  const auto all = derived({{"gamepad", true}, {"keyboard", true}, {"mouse", true},
                            {"keyboard_as_controller", true}, {"skip_approval", true},
                            {"watch_without_approval", true}, {"clip_without_approval", true},
                            {"point_draw", true}});
  EXPECT_EQ(all, (cloud::FriendPermissions{true, true, true, true, true, true, true, true}));
}

json a_friend() {
  return {{"id", "482193"},
          {"name", "Rook"},
          {"online", true},
          {"since", 1700000000},
          {"permissions", {{"mouse", true}}}};
}

std::string friends_reply(const json& person, json extra = json::object()) {
  json reply{{"friends", {person}},
             {"incoming", {{{"id", "q-1"}, {"from", {{"id", "111111"}, {"name", "Wren"}}}, {"created_at", 5}}}},
             {"outgoing", {{{"id", "q-2"}, {"to", {{"id", "222222"}, {"name", "Moss"}}}, {"created_at", 6}}}}};
  reply.update(extra);
  return reply.dump();
}

TEST(FriendsList, WhatReads) {
  const auto read = cloud::read_friends(friends_reply(a_friend(), {{"later", 1}}));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->friends.size(), 1U);
  EXPECT_EQ(read->friends[0].id, "482193");
  EXPECT_TRUE(read->friends[0].grants().mouse);
  EXPECT_EQ(read->friends[0].permissions_changed_at, std::nullopt);
  EXPECT_EQ(read->incoming.at(0).from, (cloud::AccountRef{"111111", "Wren"}));
  EXPECT_EQ(read->outgoing.at(0).to, (cloud::AccountRef{"222222", "Moss"}));
  EXPECT_EQ(read->outgoing.at(0).created_at, 6U);
  EXPECT_EQ(read->find("482193"), &read->friends[0]);
  EXPECT_EQ(read->find("111111"), nullptr);

  const std::vector<std::pair<std::string, bool>> cases{
      {friends_reply(with(a_friend(), "permissions_changed_at", nullptr)), true},
      {friends_reply(with(with(a_friend(), "permissions_changed_at", 9), "last_joined_at", nullptr)), true},
      {friends_reply(with(a_friend(), "nickname", "R")), true},
      {friends_reply(without(a_friend(), "online")), false},
      {friends_reply(without(a_friend(), "permissions")), false},
      {friends_reply(with(a_friend(), "since", -1)), false},
      {friends_reply(with(a_friend(), "online", "yes")), false},
      {friends_reply(with(a_friend(), "permissions", {{"gamepad", "on"}})), false},
      {friends_reply(a_friend(), {{"incoming", {{{"id", "q-1"}, {"created_at", 5}}}}}), false},
      {json{{"friends", {a_friend()}}, {"incoming", json::array()}}.dump(), false},
      // A member given twice makes the list unreadable.
      {R"({"friends": [], "incoming": [], "outgoing": [], "friends": []})", false},
      {"[]", false},
  };
  for (const auto& [reply, reads] : cases) {
    EXPECT_EQ(cloud::read_friends(reply).has_value(), reads) << reply;
  }
}

json an_invite(json place) {
  place["from"] = {{"id", "555555"}, {"name", "Wren"}};
  place["expires_at"] = 1900000000;
  return place;
}

TEST(Invites, KindAndTitle) {
  const json computer{{"id", "pc-1"}, {"name", "Attic"}};
  const json room{{"id", "r-1"}, {"name", "Lobby"}};
  const json squad{{"id", "sq-1"}, {"name", "Night crew"}};
  struct case_t {
    json places;
    cloud::InviteKind kind;
    std::string title;
  };
  const std::vector<case_t> cases{
      {{{"computer", computer}}, cloud::InviteKind::computer, "Attic"},
      {{{"room", room}}, cloud::InviteKind::room, "Lobby"},
      {{{"squad", squad}}, cloud::InviteKind::squad, "Night crew"},
      {{{"computer", computer}, {"room", room}}, cloud::InviteKind::room, "Attic"},
      {{{"squad", squad}, {"computer", computer}}, cloud::InviteKind::squad, "Attic"},
      {{{"squad", squad}, {"room", room}}, cloud::InviteKind::squad, "Lobby"},
      {json::object(), cloud::InviteKind::computer, "their computer"},
      {{{"computer", nullptr}, {"room", nullptr}, {"squad", nullptr}}, cloud::InviteKind::computer,
       "their computer"},
  };
  for (const auto& c : cases) {
    auto invite = c.places;
    invite["id"] = "v-1";
    const auto read = cloud::read_invites(json{{"invites", {an_invite(invite)}}}.dump());
    ASSERT_TRUE(read && read->size() == 1) << invite.dump();
    EXPECT_EQ(read->front().kind(), c.kind) << invite.dump();
    EXPECT_EQ(read->front().title(), c.title) << invite.dump();
  }
}

TEST(Invites, WhatReads) {
  const auto read = cloud::read_invites(
      json{{"invites", {an_invite({{"id", "v-1"}, {"room", {{"id", "r-1"}, {"name", "Lobby"}}}})}}}.dump());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->front().room->backend, "browser");
  EXPECT_EQ(read->front().from, (cloud::AccountRef{"555555", "Wren"}));
  EXPECT_EQ(read->front().expires_at, 1900000000U);

  const std::vector<std::pair<json, bool>> cases{
      {{{"invites", json::array()}}, true},
      {{{"invites", {an_invite({{"id", "v-1"}, {"room", {{"id", "r"}, {"name", "L"}, {"backend", "engine"}}}})}}}, true},
      {{{"invites", {an_invite({{"id", "v-1"}, {"room", {{"id", "r"}, {"name", "L"}, {"backend", nullptr}}}})}}}, false},
      {{{"invites", {without(an_invite({{"id", "v-1"}}), "from")}}}, false},
      {{{"invites", {without(an_invite({{"id", "v-1"}}), "expires_at")}}}, false},
      {{{"invites", {an_invite({{"id", "v-1"}, {"squad", {{"id", "sq"}}}})}}}, false},
      {{{"invites", {an_invite({{"id", "v-1"}}), 7}}}, false},
      {{{"invites", nullptr}}, false},
      {{{"open", json::array()}}, false},
      {json::array(), false},
  };
  for (const auto& [reply, reads] : cases) {
    EXPECT_EQ(cloud::read_invites(reply.dump()).has_value(), reads) << reply.dump();
  }
}

class SocialCache : public ::testing::Test {
protected:
  void SetUp() override {
    m_script.install(m_client);
    m_client.edit_account([](cloud::AccountSnapshot& account) {
      account.account = cloud::AccountRef{"716253", "Fen"};
    });
  }
  cloud::Cloud m_client{"https://cloud.test", nullptr,
                        std::make_shared<cloud::DeviceKey>(cloud::DeviceKey::Seed{3}), "Fen-PC"};
  cloudtest::ScriptedCloud m_script;
};

TEST_F(SocialCache, AnUnreadableReplyLeavesTheCache) {
  const auto listed = json{{"invites", {an_invite({{"id", "v-1"}})}}};
  m_script.script("GET /invites", cloudtest::ok(listed));
  m_script.script("GET /friends", cloudtest::ok(json::parse(friends_reply(a_friend()))));
  EXPECT_FALSE(m_client.invites());
  EXPECT_FALSE(m_client.friends());
  const auto cached = m_client.account_snapshot();
  ASSERT_EQ(cached.invites.size(), 1U);
  ASSERT_TRUE(cached.friends);

  const std::string offline = "Can't reach Kestrove Cloud \u00b7 check your internet";
  m_script.clear();
  m_script.script("GET /invites", cloudtest::ok({{"open", json::array()}}));
  m_script.script("GET /friends", cloudtest::ok(json::parse(friends_reply(without(a_friend(), "online")))));
  EXPECT_EQ(m_client.invites().value_or(cloud::CloudError{}).message, offline);
  EXPECT_EQ(m_client.friends().value_or(cloud::CloudError{}).code, "offline");
  m_script.clear();
  m_script.script("GET /invites", cloudtest::refused(503, "busy", "Busy."));
  EXPECT_EQ(m_client.invites().value_or(cloud::CloudError{}).message, "Busy.");
  EXPECT_EQ(m_client.account_snapshot().invites, cached.invites);
  EXPECT_EQ(m_client.account_snapshot().friends, cached.friends);

  // Forgetting the session empties both.
  m_client.forget_session(false);
  EXPECT_TRUE(m_client.account_snapshot().invites.empty());
  EXPECT_FALSE(m_client.account_snapshot().friends);
}

TEST_F(SocialCache, AListForAnAccountThatIsGoneIsDropped) {
  m_script.script("GET /invites", cloudtest::ok({{"invites", {an_invite({{"id", "v-1"}})}}}));
  m_script.script("GET /friends", cloudtest::ok(json::parse(friends_reply(a_friend()))));
  // Every request finds another account signed in by the time its answer comes.
  int moves = 0;
  m_script.before_answer([&](const cloud::Request&) {
    m_client.edit_account([&](cloud::AccountSnapshot& account) {
      account.account = cloud::AccountRef{std::to_string(739100 + ++moves), "Moss"};
    });
  });
  EXPECT_FALSE(m_client.invites());
  EXPECT_FALSE(m_client.friends());
  EXPECT_TRUE(m_client.account_snapshot().invites.empty());
  EXPECT_FALSE(m_client.account_snapshot().friends);
}

} // namespace
