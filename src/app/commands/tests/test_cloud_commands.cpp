// The commands that reach the cloud, against a scripted cloud client (its requests recorded):
// the account name, connecting to a computer, inviting, accepting invites and joining by ID,
// and the check of the address in the cloud's join answer. Sessions that start join the
// fake viewer server, whose "wait" ticket keeps them asking.

#include "commands/account_name.h"
#include "commands/cloud_join.h"
#include "commands/invites.h"

#include "cloud/cloud.h"
#include "cloud/scripted_cloud.h"
#include "session/play.h"
#include "shell/account_sections.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "tls/fingerprint.h"
#include "viewer_peer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace {

using nlohmann::json;
using session::EntryKind;
using Reply = std::variant<std::string, cloud::CloudError>;

struct call_t {
  std::string method;
  std::string path;
  std::optional<std::string> body;
};

// The shared scripted cloud, scripted a whole table at a time ("METHOD path" → JSON text or
// error), the earlier calls forgotten.
class scripted_cloud_t : public cloudtest::ScriptedCloud {
public:
  void script(const std::map<std::string, Reply>& table) {
    clear();
    for (const auto& [key, reply] : table) {
      if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
        ScriptedCloud::script(key, *error);
      } else {
        ScriptedCloud::script(key, cloud::Reply{200, std::get<std::string>(reply)});
      }
    }
  }
};

cloud::CloudError cloud_error(std::string code, std::string message) {
  return {std::move(code), std::move(message), "null"};
}

// The page's view of an account name answer: the JSON it gets, or "! " and the text shown.
std::string shown_name(const std::variant<json, std::string>& answer) {
  const auto* text = std::get_if<std::string>(&answer);
  return text ? "! " + *text : std::get<json>(answer).dump();
}

const std::string own_offline = "Can't reach Kestrove Cloud \u00b7 check your internet";

// A join answer as the cloud client reads it.
cloud::JoinResponse join_answer(std::string url, std::string ticket = "tk-1") {
  return {std::move(ticket), std::move(url), cloud::JoinApproval::required, std::nullopt};
}

TEST(CloudJoinTarget, OnlyTheCloudsHostWhateverThePort) {
  const cloud::Cloud client{"https://cloud.test:8443", nullptr, nullptr, "Fen-PC"};
  const std::string refused = "Kestrove Cloud sent an address on another site.";
  const std::vector<std::pair<std::string, bool>> cases{
      {"https://cloud.test/relay/abc", true},
      {"https://CLOUD.test:9443/relay/abc/", true},
      {"https://other.test:8443/relay/abc", false},
      {"https://cloud.test.other.test/", false},
      {"http://cloud.test:8443/relay", false},
      {"relay/abc", false},
      {"", false},
  };
  for (const auto& [url, accepted] : cases) {
    SCOPED_TRACE(url);
    const auto target = shell::cloud_join_target(client, "pc-1", "Alder", EntryKind::by_friend, join_answer(url));
    if (!accepted) {
      EXPECT_EQ(std::get<std::string>(target), refused);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<session::StartRequest>(target));
  }

  // A loopback cloud of plain http keeps its own scheme for its pages; no other site does.
  const cloud::Cloud loopback{"http://127.0.0.1:8080", nullptr, nullptr, "Fen-PC"};
  const std::vector<std::pair<std::string, bool>> loopback_cases{
      {"http://127.0.0.1:9090/relay", true},
      {"https://127.0.0.1/relay", true},
      {"http://127.0.0.2:8080/relay", false},
      {"ws://127.0.0.1:8080/relay", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& [url, accepted] : loopback_cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(shell::cloud_site_address(loopback, url).has_value(), accepted);
    EXPECT_EQ(shell::cloud_site_address(client, url).has_value(), false);
  }

  auto answer = join_answer("https://cloud.test:9443/relay/abc");
  answer.direct = cloud::DirectInfo{{{link_proto::endpoint_kind_e::lan, "192.0.2.4", 47990, 47989},
                                     {link_proto::endpoint_kind_e::public_, "198.51.100.7", 443, 80}},
                                    "ab12",
                                    std::nullopt};
  const auto request = std::get<session::StartRequest>(
      shell::cloud_join_target(client, "pc-1", "Alder", EntryKind::by_friend, answer));
  EXPECT_EQ(request.computer_id, "pc-1");
  EXPECT_EQ(request.name, "Alder");
  EXPECT_EQ(request.entry, EntryKind::by_friend);
  EXPECT_EQ(request.viewer_base, "https://cloud.test:9443/relay/abc/");
  EXPECT_EQ(request.credential, "tk-1");
  EXPECT_FALSE(request.pin);
  EXPECT_EQ(request.host.address, "192.0.2.4");
  EXPECT_EQ(request.host.https_port, 47990);
  EXPECT_EQ(request.host.http_port, 47989);
  EXPECT_EQ(request.host.sha256, "ab12");
  EXPECT_EQ(request.host.endpoints, (std::vector<player::Endpoint>{{"lan", "192.0.2.4", 47990, 47989},
                                                                    {"public", "198.51.100.7", 443, 80}}));
}

TEST(CloudPaths, AnIdStaysOneSegment) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"pc-1_a.b~", "pc-1_a.b~"}, {"../me", "..%2Fme"}, {"a?b#c", "a%3Fb%23c"},
      {"..", "%2E%2E"},           {"é", "%C3%A9"},
  };
  for (const auto& [id, segment] : cases) {
    EXPECT_EQ(commands::path_segment(id), segment) << id;
  }
}

class CloudCommands : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.ok());
    ASSERT_TRUE(m_viewer.ok());
    // The cloud lives where the fake viewer is, so its join answers pass the address check.
    auto base = m_viewer.base();
    base.pop_back();
    m_cloud = std::make_shared<cloud::Cloud>(base, m_viewer.client(), std::make_shared<cloud::DeviceKey>(cloud::DeviceKey::Seed{7}),
                                             "Fen-PC");
    m_scripted.install(*m_cloud);
    m_app.manage(m_cloud);
    m_app.manage(m_shell);
    m_app.manage(m_sessions);
  }
  void TearDown() override {
    if (const auto current = m_sessions->current()) {
      session::finish(m_app, *current, std::nullopt);
    }
  }
  json card() const {
    const auto shown = m_shell->connect_card();
    return shown ? *shown : json();
  }
  // The viewer server's address in the cloud's answers.
  std::string relay() const { return m_viewer.base() + "relay"; }

  shelltest::ShellFixture m_fixture;
  webshell::Builder m_builder;
  webshell::App m_app = m_fixture.build(m_builder);
  sessiontest::viewer_peer_t m_viewer;
  std::shared_ptr<cloud::Cloud> m_cloud;
  scripted_cloud_t m_scripted;
  std::shared_ptr<shell::Shell> m_shell =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_fixture.home() / "prefs.json");
  std::shared_ptr<session::Sessions> m_sessions = std::make_shared<session::Sessions>();
};

TEST_F(CloudCommands, TheAccountName) {
  const std::string session = json{{"token", "t-1"}, {"expires_in", 3600},
                                   {"account", {{"id", "482193"}, {"name", "Fen"}, {"created_at", 1}}}}
                                  .dump();
  struct case_t {
    std::string name;
    bool signed_in;
    std::map<std::string, Reply> script;
    std::string answer;
    std::vector<std::string> calls;
  };
  const std::vector<case_t> cases{
      {std::string(33, 'a'), false, {}, "! Use 1\u201332 characters.", {}},
      {"Fen\tFox", true, {}, "! Use 1\u201332 characters.", {}},
      {"   ", false, {}, "! Use 1\u201332 characters.", {}},
      // A known device signs in to its account.
      {"  Fen  ", false, {{"POST /session", session}}, "null", {"POST /session"}},
      {"Fen", false,
       {{"POST /session", cloud_error("unknown_device", "This device isn't known.")}},
       "! This device isn't known.",
       {"POST /session", "POST /session"}},
      {"Fen", false,
       {{"POST /session", cloud_error("link_request",
                                      "Kestrove Cloud is waiting for another device to approve this one.")}},
       "! Kestrove Cloud is waiting for another device to approve this one.",
       {"POST /session"}},
      {"Fen", false, {{"POST /session/challenge", cloud::offline("test")}}, "! " + own_offline, {}},
      {" Fen Fox ", true, {{"PATCH /me", "{}"}}, "null", {"PATCH /me"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_scripted.script(c.script);
    m_cloud->set_account_snapshot({});
    if (c.signed_in) {
      m_cloud->edit_account([](cloud::AccountSnapshot& account) { account.account = cloud::AccountRef{"482193", "Fen"}; });
    }
    EXPECT_EQ(shown_name(commands::identity_set_name(m_app, c.name)), c.answer);
    auto keys = m_scripted.keys();
    std::erase(keys, "GET /info");
    EXPECT_EQ(keys, c.calls);
    if (c.calls == std::vector<std::string>{"PATCH /me"}) {
      EXPECT_EQ(m_scripted.calls().back().body, (json{{"name", "Fen Fox"}}));
    }
  }
}

TEST_F(CloudCommands, ANewAccountAnswersItsRecoveryCodes) {
  // The first sign-in finds no account; the second, asking for one, is answered with codes.
  m_scripted.clear();
  m_scripted.ScriptedCloud::script("POST /session", cloudtest::refused(404, "unknown_device", "This device isn't known."));
  m_scripted.ScriptedCloud::script(
      "POST /session", cloudtest::ok({{"token", "t-2"}, {"expires_in", 3600},
                                      {"account", {{"id", "482193"}, {"name", "Fen"}, {"created_at", 1}}},
                                      {"recovery_codes", {"c-2", "c-1"}}}));
  m_cloud->forget_session(false);
  EXPECT_EQ(shown_name(commands::identity_set_name(m_app, " Fen ")),
            R"({"recovery_codes":["c-2","c-1"]})");
  const auto sign_ins = m_scripted.calls_to("POST /session");
  ASSERT_EQ(sign_ins.size(), 2U);
  EXPECT_FALSE(sign_ins[0].body.contains("create"));
  EXPECT_EQ(sign_ins[1].body["create"], (json{{"name", "Fen"}}));
  EXPECT_EQ(m_cloud->account_snapshot().account->id, "482193");
  EXPECT_TRUE(m_cloud->wait_session_change(std::chrono::milliseconds{0}));
  // Once the account exists, the same call is a rename with the new token.
  m_scripted.ScriptedCloud::script("PATCH /me", cloudtest::ok());
  EXPECT_EQ(shown_name(commands::identity_set_name(m_app, "Fen")), "null");
  EXPECT_EQ(m_scripted.keys().back(), "PATCH /me");
  EXPECT_EQ(m_scripted.calls().back().token, "t-2");
}

TEST_F(CloudCommands, ConnectingToAComputer) {
  // This computer: its cloud id as the engine reported it, and its engine certificate.
  tls::Fingerprint own{};
  own.fill(0x5a);
  m_shell->set_cert_sha256(own);
  m_shell->set_link_info({"linked", "pc-self", false});
  const json direct_to_self{{"endpoints", json::array()}, {"server_cert_sha256", tls::to_hex(own)}};
  struct case_t {
    std::string id;
    Reply reply;
    std::string answer;
    bool failed_card;
  };
  const std::vector<case_t> cases{
      {"this", "{}", "That's the computer you're on.", false},
      {"pc-self", "{}", "That's the computer you're on.", false},
      // The cloud's answer leads back to this computer's own engine.
      {"pc-1", json{{"url", relay()}, {"ticket", "wait"}, {"approval", "skip"}, {"direct", direct_to_self}}.dump(),
       "That's the computer you're on.", true},
      {"pc-1", cloud_error("forbidden", "Forbidden."), "You're not friends with this computer's owner.", true},
      {"pc-1", cloud_error("not_found", "Gone."), "That computer isn't available any more.", true},
      {"pc-1", cloud_error("offline", "The computer is asleep."), "That computer is offline.", true},
      {"pc-1", cloud::offline("test"), own_offline, true},
      {"pc-1", cloud_error("rate_limited", "Slow down."), "Slow down.", true},
      {"pc-1", json{{"url", "https://elsewhere.test/relay"}, {"ticket", "wait"}, {"approval", "skip"}}.dump(),
       "Kestrove Cloud sent an address on another site.", true},
      {"pc-1", "not json", own_offline, true},
      {"pc-1", json{{"url", relay()}, {"ticket", "wait"}, {"approval", "maybe"}}.dump(), own_offline, true},
      {"pc-1", json{{"url", relay()}, {"approval", "skip"}}.dump(), own_offline, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    m_shell->set_connect_card(nullptr);
    m_scripted.script({{"POST /computers/pc-1/connect", c.reply}});
    EXPECT_EQ(shell::connect_computer(m_app, c.id, EntryKind::by_friend), c.answer);
    if (!c.failed_card) {
      EXPECT_TRUE(m_scripted.calls().empty());
      EXPECT_TRUE(card().is_null());
      continue;
    }
    EXPECT_EQ(m_scripted.keys(), std::vector<std::string>{"POST /computers/pc-1/connect"});
    // No player identity here: the join carries no digest.
    EXPECT_EQ(m_scripted.calls()[0].body, json::object());
    EXPECT_EQ(card()["phase"], "failed");
    EXPECT_EQ(card()["message"], c.answer);
    EXPECT_EQ(card()["name"], "their computer");
    EXPECT_EQ(card()["again"], true);
  }

  m_scripted.script({{"POST /computers/pc-1/connect",
                      json{{"url", relay()}, {"ticket", "wait"}, {"approval", "required"}}.dump()}});
  EXPECT_EQ(shell::connect_computer(m_app, "pc-1", EntryKind::by_friend), std::nullopt);
  const auto started = m_sessions->current();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->request.credential, "wait");
  EXPECT_EQ(started->request.viewer_base, relay() + "/");
  EXPECT_EQ(started->request.entry, EntryKind::by_friend);
  EXPECT_EQ(shell::connect_computer(m_app, "pc-2", EntryKind::by_friend),
            "You're already playing. Disconnect first.");
}

TEST_F(CloudCommands, ACachedComputerWithThisEnginesCertificateIsNotAsked) {
  tls::Fingerprint own{};
  own.fill(0x5b);
  m_shell->set_cert_sha256(own);
  cloud::Computer desk;
  desk.id = "pc-7";
  desk.name = "Desk";
  desk.url = relay();
  desk.direct = cloud::DirectInfo{{}, tls::to_hex(own), std::nullopt};
  m_cloud->edit_account([&](cloud::AccountSnapshot& account) {
    account.account = cloud::Account{cloud::AccountRef{"482193", "Fen"}};
    account.computers = cloud::ComputersResponse{{desk}, {}};
  });
  m_scripted.script({{"POST /computers/pc-7/connect", json{{"url", relay()}, {"ticket", "wait"}, {"approval", "skip"}}.dump()}});
  EXPECT_EQ(shell::connect_computer(m_app, "pc-7", EntryKind::own), "That's the computer you're on.");
  EXPECT_TRUE(m_scripted.calls().empty());
  EXPECT_EQ(shell::cached_computers(m_app), std::vector<cloud::Computer>{desk});
}

TEST_F(CloudCommands, InvitingFriendsStopsAtTheFirstRefusal) {
  m_scripted.script({{"POST /computers/pc%2F1/invites", "{}"}});
  EXPECT_EQ(commands::invite_send(m_app, "pc/1", {}), std::nullopt);
  EXPECT_TRUE(m_scripted.calls().empty());
  EXPECT_EQ(commands::invite_send(m_app, "pc/1", {"111111", "222222"}), std::nullopt);
  ASSERT_EQ(m_scripted.calls().size(), 2U);
  EXPECT_EQ(m_scripted.calls()[1].body, (json{{"friend", "222222"}}));

  // The second friend's invite fails; the first stays sent and nothing more is asked.
  std::vector<std::string> sent;
  m_cloud->set_transport(cloudtest::text_transport([&](const cloud::Request& request) -> Reply {
    sent.push_back(*request.body_json);
    if (sent.size() == 2) {
      return cloud_error("forbidden", "Not your friend (HTTP 403).");
    }
    return "{}";
  }));
  EXPECT_EQ(commands::invite_send(m_app, "pc-1", {"111111", "222222", "333333"}), "Not your friend (HTTP 403).");
  EXPECT_EQ(sent.size(), 2U);
}

TEST_F(CloudCommands, JoiningByIdTexts) {
  // The account's friends as the client cached them; the computers come from the refresh.
  cloud::FriendsResponse friends;
  for (const auto& [id, name] : {std::pair{"482193", "Rook"}, std::pair{"555555", "Wren"}}) {
    cloud::Friend person;
    person.id = id;
    person.name = name;
    friends.friends.push_back(person);
  }
  m_cloud->edit_account([&](cloud::AccountSnapshot& account) {
    account.account = cloud::Account{cloud::AccountRef{"100200", "Fen"}};
    account.friends = friends;
  });
  const auto computer = [](std::string owner, std::string name, bool online, bool hosting) {
    return json{{"id", "pc-" + owner}, {"name", "Desk"}, {"owner", {{"id", owner}, {"name", name}}},
                {"online", online}, {"hosting", hosting}, {"url", "https://cloud.test/c/pc-" + owner + "/"}};
  };
  const auto listed = [](json friends_computers) {
    return json{{"mine", json::array()}, {"friends", std::move(friends_computers)}};
  };
  struct case_t {
    std::string typed;
    json computers;
    std::string answer;
  };
  const std::vector<case_t> cases{
      {"12345", json(), "A Kestrove ID is 6 digits, like #482193."},
      {"012345", json(), "A Kestrove ID is 6 digits, like #482193."},
      {"4821934", json(), "A Kestrove ID is 6 digits, like #482193."},
      {"48219a", json(), "A Kestrove ID is 6 digits, like #482193."},
      {"777777", listed(json::array()), "#777777 isn't your friend yet. Send a friend request first."},
      {" #555555 ", listed({computer("482193", "Rook", true, true)}), "Their computer is offline."},
      {"482193", listed({computer("482193", "Rook", false, true)}), "Their computer is offline."},
      // Blanks after the "#" are trimmed too.
      {"# 482193", listed({computer("482193", "Rook", false, true)}), "Their computer is offline."},
      // Every leading "#" goes.
      {"##482193", listed({computer("482193", "Rook", false, true)}), "Their computer is offline."},
      {"482193", listed({computer("482193", "Rook", true, false)}), "Rook isn't hosting right now."},
      // The friend's hosting computer goes to the computer connection, here refused.
      {"  #482193 ", listed({computer("482193", "Rook", true, true)}),
       "You're not friends with this computer's owner."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    m_scripted.script({{"GET /computers", c.computers.dump()},
                       {"POST /computers/pc-482193/connect", cloud_error("forbidden", "Forbidden.")}});
    EXPECT_EQ(commands::join_id(m_app, c.typed), c.answer);
    if (c.computers.is_null()) {
      EXPECT_TRUE(m_scripted.calls().empty());
    } else {
      EXPECT_EQ(m_scripted.keys().front(), "GET /computers");
    }
  }
  EXPECT_EQ(card()["entry"], "id");

  // A refresh that fails, or cannot be read, leaves the cached computers to decide.
  for (const Reply& failing : {Reply{cloud_error("busy", "Busy.")}, Reply{std::string{R"({"mine": []})"}}}) {
    m_scripted.script({{"GET /computers", failing},
                       {"POST /computers/pc-482193/connect", cloud_error("forbidden", "Forbidden.")}});
    EXPECT_EQ(commands::join_id(m_app, "482193"), "You're not friends with this computer's owner.");
  }
}

TEST_F(CloudCommands, AcceptingInvites) {
  const json from{{"id", "555555"}, {"name", "Wren"}};
  const auto invite = [&](json place) {
    place["from"] = from;
    place["expires_at"] = 1900000000;
    return place;
  };
  const json squad = invite({{"id", "v-1"}, {"squad", {{"id", "sq-1"}, {"name", "Night crew"}}},
                             {"room", {{"id", "r-1"}, {"name", "Lobby"}}}});
  const json room = invite({{"id", "v-1"}, {"room", {{"id", "r-1"}, {"name", "Lobby"}}},
                            {"computer", {{"id", "pc-1"}, {"name", "Alder"}}}});
  const json computer = invite({{"id", "v-1"}, {"computer", {{"id", "pc-1"}, {"name", "Alder"}}}});
  // The cached open invites, as GET /invites gave them: another one and `open`.
  const auto cache = [&](const json& open) {
    const auto list = cloud::read_invites(json{{"invites", {invite({{"id", "v-2"}}), open}}}.dump());
    ASSERT_TRUE(list);
    m_cloud->edit_account([&](cloud::AccountSnapshot& account) { account.invites = *list; });
  };
  const auto refetched = json{{"invites", json::array()}}.dump();
  struct case_t {
    std::string what;
    json open;
    Reply accepted;
    std::string answer;
  };
  const std::vector<case_t> cases{
      {"not open", invite({{"id", "v-9"}}), "{}", "This invite has expired."},
      {"squad gone", squad, json{{"squad", nullptr}}.dump(), "The squad ended."},
      {"squad without a text id", squad, json{{"squad", {{"id", 7}}}}.dump(), "The squad ended."},
      {"refused", room, cloud_error("gone", "That invite was withdrawn."), "That invite was withdrawn."},
      {"no room address", room, json{{"guest_token", "g1"}}.dump(), "Kestrove Cloud sent no room address."},
      {"no room pass", room, json{{"url", relay()}}.dump(), "Kestrove Cloud sent no room pass."},
      {"bad room address", room, json{{"url", "::bad"}, {"guest_token", "g1"}}.dump(),
       "Kestrove Cloud sent a bad address."},
      // The pass would go to whatever the address names: only the cloud's own pages get it.
      {"room elsewhere", room, json{{"url", "https://elsewhere.test/r/1"}, {"guest_token", "g1"}}.dump(),
       "Kestrove Cloud sent an address on another site."},
      {"room script", room, json{{"url", "javascript:alert(1)"}, {"guest_token", "g1"}}.dump(),
       "Kestrove Cloud sent an address on another site."},
      {"room file", room, json{{"url", "file:///tmp/r.html"}, {"guest_token", "g1"}}.dump(),
       "Kestrove Cloud sent an address on another site."},
      {"computer elsewhere", computer,
       json{{"url", "https://elsewhere.test/"}, {"ticket", "wait"}, {"approval", "skip"}}.dump(),
       "Kestrove Cloud sent an address on another site."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cache(c.open);
    m_scripted.script({{"GET /invites", refetched}, {"POST /invites/v-1/accept", c.accepted}});
    EXPECT_EQ(commands::invite_join(m_app, "v-1"), c.answer);
    EXPECT_FALSE(m_sessions->is_playing());
    const auto keys = m_scripted.keys();
    if (c.what == "not open") {
      EXPECT_TRUE(keys.empty());
    } else if (c.what == "refused" || c.what == "computer elsewhere") {
      EXPECT_EQ(keys, std::vector<std::string>{"POST /invites/v-1/accept"});
    } else {
      // Accepted, then the open invites read again.
      EXPECT_EQ(keys, (std::vector<std::string>{"POST /invites/v-1/accept", "GET /invites"}));
      EXPECT_TRUE(m_cloud->account_snapshot().invites.empty());
    }
  }

  // Without a cached list nothing is accepted.
  m_cloud->edit_account([](cloud::AccountSnapshot& account) { account.invites.clear(); });
  m_scripted.script({{"GET /invites", json{{"invites", {room}}}.dump()}});
  EXPECT_EQ(commands::invite_join(m_app, "v-1"), "This invite has expired.");
  EXPECT_TRUE(m_scripted.calls().empty());

  // A squad invite opens that squad's window.
  cache(squad);
  m_scripted.script({{"GET /invites", refetched},
                     {"POST /invites/v-1/accept", json{{"squad", {{"id", "sq-1"}}}}.dump()}});
  EXPECT_EQ(commands::invite_join(m_app, "v-1"), std::nullopt);
  EXPECT_TRUE(m_app.get_window("squad-sq-1"));
  EXPECT_FALSE(m_sessions->is_playing());

  // A room plays its address with the pass in the fragment, under the invite's title (its
  // computer's name).
  cache(room);
  m_scripted.script({{"GET /invites", refetched},
                     {"POST /invites/v-1/accept", json{{"url", relay() + "?r=1#old"}, {"guest_token", "tok"}}.dump()}});
  EXPECT_EQ(commands::invite_join(m_app, "v-1"), std::nullopt);
  auto started = m_sessions->current();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->request.computer_id, "room");
  EXPECT_EQ(started->request.name, "Alder");
  EXPECT_EQ(started->request.entry, EntryKind::room);
  EXPECT_EQ(started->request.credential, "g=tok");
  EXPECT_EQ(started->request.view.kind, session::ViewLocation::Kind::room);
  EXPECT_EQ(started->request.view.address, relay() + "?r=1#g=tok");
  EXPECT_EQ(m_scripted.calls()[0].body, json::object());
  cache(room);
  EXPECT_EQ(commands::invite_join(m_app, "v-1"), "You're already playing. Disconnect first.");
  session::finish(m_app, *started, std::nullopt);

  // An invite naming nothing joins the computer "invite" under "their computer".
  cache(invite({{"id", "v-1"}}));
  m_scripted.script({{"POST /invites/v-1/accept", json{{"url", relay()}, {"ticket", "wait"}, {"approval", "skip"}}.dump()}});
  EXPECT_EQ(commands::invite_join(m_app, "v-1"), std::nullopt);
  started = m_sessions->current();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->request.computer_id, "invite");
  EXPECT_EQ(started->request.name, "their computer");
  EXPECT_EQ(started->request.entry, EntryKind::invite);
  EXPECT_EQ(started->request.credential, "wait");
  EXPECT_EQ(started->request.viewer_base, relay() + "/");
  EXPECT_EQ(started->request.client, m_cloud->http_client());
}

} // namespace
