// The app's reactions to the cloud's events, under Xvfb with notifications on a private
// session bus: each notification's texts and what its click or buttons do, invites the page
// already shows, the squad and clip signals in the app's windows, linked devices, sign-outs,
// the hello's refreshes in order, and the log of a frame that is no event.

#include "cloud/event_handling.h"
#include "cloud/events.h"

#include "cloud_app_fixture.h"
#include "notification_service.h"
#include "shell/push.h"

#include <future>

namespace {

using namespace std::chrono_literals;
using cloudtest::ok;
using nlohmann::json;

const char* recorder = R"(
  window.seen = [];
  window.addEventListener('squad-event', (e) => window.seen.push(['squad', e.detail]));
  window.addEventListener('clips-event', () => window.seen.push(['clips']));
  window.tallowfen = {selectTab(tab) { window.seen.push(['tab', tab]); },
                      showAccount() { window.seen.push(['account']); }};
  window.shell = {update(state) { window.seen.push(['state', state.identity]); }};
  return true;)";

class EventReactions : public shelltest::CloudApp {
protected:
  void SetUp() override {
    m_x.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>page</p>";
    CloudApp::SetUp();
    m_service = std::make_unique<test::notification_service_t>();
    ASSERT_TRUE(m_service->ok());
    script_lists();
  }
  // Empty lists for the four refreshes.
  void script_lists() {
    m_scripted.script("GET /friends", ok({{"friends", json::array()},
                                          {"incoming", json::array()},
                                          {"outgoing", json::array()}}));
    m_scripted.script("GET /computers", ok({{"mine", json::array()}, {"friends", json::array()}}));
    m_scripted.script("GET /devices", ok({{"devices", json::array()}}));
    m_scripted.script("GET /invites", ok({{"invites", json::array()}}));
  }

  // Opens a window of the app's page that records what reaches it.
  webshell::Window open(const std::string& label) {
    auto window = m_x.open_page(label);
    EXPECT_TRUE(window);
    EXPECT_EQ(shelltest::eval(*window, recorder).json, "true");
    return *window;
  }
  static json seen(const webshell::Window& window) {
    return json::parse(shelltest::eval(window, "return window.seen").json.value_or("null"));
  }
  // What reached the window apart from state pushes.
  static json signals(const webshell::Window& window) {
    json out = json::array();
    for (const auto& one : seen(window)) {
      if (one[0] != "state") {
        out.push_back(one);
      }
    }
    return out;
  }

  // Handles one frame on a worker, as the events task does, while the event loop runs.
  std::optional<cloud::CloudError> handle(const std::string& text) {
    auto done = std::async(std::launch::async, [&] {
      return cloud::handle_event_frame(m_app, *m_cloud, cloud::decode_event_frame(text), text);
    });
    EXPECT_TRUE(shelltest::pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
    return done.get();
  }
  std::optional<cloud::CloudError> handle(const json& event) { return handle(event.dump()); }

  std::vector<test::shown_notification_t> shown(std::size_t count) {
    return m_service->wait_for_shown(count, 10s);
  }
  // The one shown notification with this title (and body, when given).
  std::optional<test::shown_notification_t> find(const std::vector<test::shown_notification_t>& list,
                                                 const std::string& title,
                                                 const std::optional<std::string>& body = {}) {
    std::optional<test::shown_notification_t> found;
    for (const auto& one : list) {
      if (one.title == title && (!body || one.body == *body)) {
        EXPECT_FALSE(found) << "twice: " << title;
        found = one;
      }
    }
    EXPECT_TRUE(found) << "not shown: " << title;
    return found;
  }

  std::unique_ptr<test::notification_service_t> m_service;
};

json invite(const std::string& id, const std::string& from, json computer) {
  return {{"type", "invite"},
          {"invite",
           {{"id", id},
            {"computer", std::move(computer)},
            {"from", {{"id", "305117"}, {"name", from}}},
            {"expires_at", 1900000000}}}};
}

TEST_F(EventReactions, NotificationsCarryTheirTitlesAndBodies) {
  const json events[] = {
      {{"type", "friend_request"},
       {"request",
        {{"id", "fr-1"}, {"from", {{"id", "305117"}, {"name", "Wren"}}}, {"created_at", 5}}}},
      invite("inv-1", "Ash", {{"id", "pc-2"}, {"name", "Attic Rig"}}),
      invite("inv-2", "Moss", nullptr),
      {{"type", "room_request"},
       {"room", {{"id", "r-1"}, {"name", "Sunday Raid"}}},
       {"guest", {{"id", "g-1"}, {"name", "Pip"}}},
       {"at", 7}},
      {{"type", "device_linked"},
       {"device", {{"public_key", "key-a"}, {"name", " Tablet "}}},
       {"at", 9}},
      {{"type", "device_linked"}, {"device", {{"public_key", "key-b"}, {"name", "   "}}}, {"at", 9}},
  };
  for (const auto& event : events) {
    EXPECT_EQ(handle(event), std::nullopt) << event.dump();
  }
  const auto list = shown(6);
  ASSERT_EQ(list.size(), 6u);
  const std::pair<std::string, std::string> expected[] = {
      {"Wren wants to be friends", "Open Kestrove to answer."},
      {"Ash invited you", "Join Attic Rig from Kestrove within 10 minutes."},
      {"Moss invited you", "Join their computer from Kestrove within 10 minutes."},
      {"Pip wants to join", "They're asking to watch Sunday Raid."},
      {"New device on your account",
       " Tablet  was just linked. Not you? Remove it in Settings \u2192 Account."},
      {"New device on your account",
       "Device was just linked. Not you? Remove it in Settings \u2192 Account."},
  };
  for (const auto& [title, body] : expected) {
    const auto one = find(list, title, body);
    ASSERT_TRUE(one);
    // Only the room request asks.
    EXPECT_EQ(one->actions,
              title == "Pip wants to join"
                  ? (std::vector<std::string>{"default", "", "accept", "Accept", "reject", "Reject"})
                  : (std::vector<std::string>{"default", ""}))
        << title;
  }
  // The friend request refreshed the friends, each invite the invites.
  EXPECT_EQ(m_scripted.calls_to("GET /friends").size(), 1u);
  EXPECT_EQ(m_scripted.calls_to("GET /invites").size(), 2u);
}

TEST_F(EventReactions, AFriendRequestsClickOpensTheMainWindowOnTheFriendsTab) {
  const auto main = open("main");
  main.hide();
  ASSERT_TRUE(shelltest::pump_until([&] { return main.is_visible() == false; }));
  handle(json{{"type", "friend_request"},
              {"request",
               {{"id", "fr-1"}, {"from", {{"id", "305117"}, {"name", "Wren"}}}, {"created_at", 5}}}});
  const auto list = shown(1);
  ASSERT_EQ(list.size(), 1u);
  ASSERT_TRUE(m_service->invoke(list[0].id, "default"));
  ASSERT_TRUE(shelltest::pump_until([&] { return signals(main).size() == 1; }));
  EXPECT_EQ(signals(main), json::parse(R"([["tab","friends"]])"));
  EXPECT_EQ(main.is_visible(), true);
}

TEST_F(EventReactions, AnInviteSeenWhileTheAppIsInFrontIsNeverNotified) {
  const auto main = open("main");
  ASSERT_TRUE(shelltest::pump_until([&] { return main.is_visible() == true; }));
  handle(invite("inv-1", "Ash", nullptr));
  main.hide();
  ASSERT_TRUE(shelltest::pump_until([&] { return main.is_visible() == false; }));
  // In the background now: the same id again stays quiet, a new one is notified.
  handle(invite("inv-1", "Ash", nullptr));
  handle(invite("inv-2", "Moss", nullptr));
  handle(invite("inv-2", "Moss", nullptr));
  shelltest::pump_for(500ms);
  const auto list = m_service->shown();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "Moss invited you");
  EXPECT_EQ(m_scripted.calls_to("GET /invites").size(), 4u);
}

TEST_F(EventReactions, ARoomRequestsButtonsAnswerTheGuest) {
  const auto request = [](const std::string& room, const std::string& guest,
                          const std::string& name = "Pip") {
    return json{{"type", "room_request"},
                {"room", {{"id", room}, {"name", "Sunday Raid"}}},
                {"guest", {{"id", guest}, {"name", name}, {"account", nullptr}}},
                {"at", 7}};
  };
  m_scripted.script("POST /rooms/r-1/guests/g-1/admit", ok());
  // The refusal fails at the cloud: only the log hears of it.
  m_scripted.script("POST /rooms/r-1/guests/g-2/reject",
                    cloudtest::refused(409, "gone", "The guest already left."));
  handle(request("r-1", "g-1"));
  handle(request("r-1", "g-2", "Quill"));
  const auto list = shown(2);
  ASSERT_EQ(list.size(), 2u);
  const auto pip = find(list, "Pip wants to join");
  const auto quill = find(list, "Quill wants to join");
  ASSERT_TRUE(pip && quill);
  ASSERT_TRUE(m_service->invoke(pip->id, "accept"));
  ASSERT_TRUE(m_service->invoke(quill->id, "reject"));
  ASSERT_TRUE(shelltest::pump_until([&] {
    return m_scripted.calls_to("POST /rooms/r-1/guests/g-1/admit").size() == 1 &&
           m_scripted.calls_to("POST /rooms/r-1/guests/g-2/reject").size() == 1;
  }));
  EXPECT_EQ(m_scripted.calls_to("POST /rooms/r-1/guests/g-1/admit")[0].body, json::object());
  ASSERT_TRUE(shelltest::pump_until([&] {
    return test::contains(log_text(), "[WARN] room answer failed: The guest already left.");
  }));
  take_log();

  // Ids that would leave the guest's path post nothing at all.
  for (const auto& [room, guest] : {std::pair<std::string, std::string>{"r-1", "../../me"},
                                    {"r-1/guests/g-1", "g-9"},
                                    {"", "g-1"},
                                    {"r-1", "g?x"}}) {
    SCOPED_TRACE(room + " " + guest);
    EXPECT_EQ(handle(request(room, guest)), std::nullopt);
    EXPECT_TRUE(test::contains(take_log(), "cloud: room request with an unusable id ignored"));
  }
  shelltest::pump_for(300ms);
  EXPECT_EQ(m_service->shown().size(), 2u);
}

TEST_F(EventReactions, SquadAndClipEventsReachTheirWindows) {
  const auto main = open("main");
  const auto squad_a = open("squad-a");
  const auto squad_b = open("squad-7");
  const auto other = open("panel");
  handle(json{{"type", "squad_focus"}, {"id", "sq-1"}, {"account", "305117"}, {"extra", 1}});
  handle(json{{"type", "squad_changed"}, {"id", "sq-1"}});
  handle(json{{"type", "computers_changed"}});
  handle(json{{"type", "clip_changed"}, {"id", "c-1"}});
  const auto focus = json::parse(
      R"(["squad",{"account":"305117","focus":null,"id":"sq-1","type":"squad_focus"}])");
  const auto changed = json::parse(R"(["squad",{"id":"sq-1","type":"squad_changed"}])");
  const auto computers = json::parse(R"(["squad",{"type":"computers_changed"}])");
  ASSERT_TRUE(shelltest::pump_until([&] { return signals(main).size() == 3; }));
  EXPECT_EQ(signals(main), json::array({focus, changed, json::parse(R"(["clips"])")}));
  for (const auto* window : {&squad_a, &squad_b}) {
    ASSERT_TRUE(shelltest::pump_until([&] { return signals(*window).size() == 3; }));
    EXPECT_EQ(signals(*window), json::array({focus, changed, computers}));
  }
  EXPECT_EQ(signals(other), json::array());
  EXPECT_EQ(m_scripted.calls_to("GET /computers").size(), 1u);
}

TEST_F(EventReactions, AClipEventWithoutAMainWindowDoesNothing) {
  const auto squad = open("squad-a");
  EXPECT_EQ(handle(json{{"type", "clip_changed"}, {"id", "c-1"}}), std::nullopt);
  shelltest::pump_for(300ms);
  EXPECT_EQ(signals(squad), json::array());
  EXPECT_TRUE(m_scripted.calls().empty());
}

TEST_F(EventReactions, ADeviceLinkedAgainMovesToTheEndAndIsNotifiedAgain) {
  const auto main = open("main");
  const auto before = m_cloud->account_snapshot().changes;
  const auto linked = [](const std::string& key, const std::string& name, int at) {
    return json{{"type", "device_linked"},
                {"device", {{"public_key", key}, {"name", name}}},
                {"at", at}};
  };
  handle(linked("key-a", "Tablet", 10));
  handle(linked("key-b", "Laptop", 11));
  handle(linked("key-a", "Tablet 2", 12));
  const auto snapshot = m_cloud->account_snapshot();
  EXPECT_EQ(snapshot.linked_devices, (std::vector<cloud::LinkedDevice>{{"key-b", "Laptop", 11},
                                                                       {"key-a", "Tablet 2", 12}}));
  EXPECT_EQ(snapshot.changes, before + 3);
  EXPECT_EQ(m_scripted.calls_to("GET /devices").size(), 3u);
  const auto list = shown(3);
  ASSERT_EQ(list.size(), 3u);
  const auto again =
      find(list, "New device on your account",
           "Tablet 2 was just linked. Not you? Remove it in Settings \u2192 Account.");
  ASSERT_TRUE(again);
  // The page shows one notice per device, the newest last.
  ASSERT_TRUE(shelltest::pump_until([&] {
    const auto state = shell::build_state(m_app);
    return state["notifications"].size() == 2;
  }));
  const auto notices = shell::build_state(m_app)["notifications"];
  EXPECT_EQ(notices[0]["id"], "dl-key-b");
  EXPECT_EQ(notices[1], json::parse(R"({"kind":"device_linked","id":"dl-key-a",
      "device":{"key":"key-a","name":"Tablet 2"},"at":12})"));
  EXPECT_EQ(shell::build_state(m_app)["identity"]["account_rev"], before + 3);

  // The notification's click opens the account page.
  main.hide();
  ASSERT_TRUE(m_service->invoke(again->id, "default"));
  ASSERT_TRUE(shelltest::pump_until([&] { return signals(main).size() == 1; }));
  EXPECT_EQ(signals(main), json::parse(R"([["account"]])"));
}

TEST_F(EventReactions, AFailedDeviceRefreshEndsTheConnection) {
  m_scripted.clear();
  m_scripted.script("GET /devices", cloudtest::refused(503, "busy", "Try again soon."));
  const auto before = m_cloud->account_snapshot().changes;
  auto failure = handle(json{{"type", "devices_changed"}});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "busy");
  failure = handle(json{{"type", "device_linked"},
                        {"device", {{"public_key", "key-a"}, {"name", "Tablet"}}},
                        {"at", 3}});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "Try again soon.");
  // The entry stays, no notification follows.
  EXPECT_EQ(m_cloud->account_snapshot().linked_devices.size(), 1u);
  EXPECT_EQ(m_cloud->account_snapshot().changes, before + 2);
  shelltest::pump_for(300ms);
  EXPECT_TRUE(m_service->shown().empty());
  EXPECT_FALSE(test::contains(log_text(), "refresh after event failed"));
}

TEST_F(EventReactions, SignOutsDropTheTokenOrLeaveTheAccount) {
  struct Case {
    json event;
    std::string code;
    bool leaves;
  };
  const Case cases[] = {
      {{{"type", "signed_out"}, {"reason", "expired"}}, "signed_out", false},
      {{{"type", "signed_out"}}, "signed_out", false},
      {{{"type", "signed_out"}, {"reason", "a_newer_reason"}}, "signed_out", false},
      {{{"type", "signed_out"}, {"reason", "device_removed"}}, "setup", true},
      {{{"type", "signed_out"}, {"reason", "account_deleted"}}, "setup", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.dump());
    sign_in("482193");
    m_cloud->set_session("scripted-token", 3600);
    m_cloud->edit_account([](cloud::AccountSnapshot& account) { account.removed.reset(); });
    const auto before = m_cloud->account_snapshot().changes;
    const auto failure = handle(c.event);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, c.code);
    EXPECT_EQ(failure->message, c.leaves ? "Choose a name first." : "This session ended.");
    EXPECT_FALSE(m_cloud->has_session());
    const auto snapshot = m_cloud->account_snapshot();
    EXPECT_GT(snapshot.changes, before);
    EXPECT_EQ(snapshot.account.has_value(), !c.leaves);
    EXPECT_EQ(snapshot.first_run, c.leaves);
    if (c.leaves) {
      ASSERT_TRUE(snapshot.removed);
      EXPECT_EQ(snapshot.removed->reason, c.event["reason"]);
      EXPECT_EQ(snapshot.removed->account_id, "482193");
      EXPECT_GT(snapshot.removed->at, 1700000000);
      EXPECT_EQ(shell::build_state(m_app)["identity"]["signed_out"]["reason"], c.event["reason"]);
    }
  }
}

TEST_F(EventReactions, HelloGoesOnlineOnceThenRefreshesEnrolsAndReports) {
  start_engine();
  answer({{"GET /api/tallowfen/link", {200, R"({"state":"not_enrolled"})"}},
          {"POST /api/tallowfen/link/enroll", {200, R"({"status":true})"}}});
  m_shell->set_link_info({"linked", "pc-7", false});
  m_shell->hosting_enabled = true;
  // Only the hello reports here, not the lease's change.
  m_lease->on_change({});
  m_lease->set(m_app, lease::LeaseState{lease::Held{}});
  const auto hello = json{{"account", {{"id", "482193"}, {"name", "Fen"}, {"created_at", 3}}},
                          {"type", "hello"}};
  take_log();
  m_scripted.clear();
  m_scripted.script("GET /me", ok({{"account", {{"id", "482193"}, {"name", "Fen B"}, {"created_at", 3}}}}));
  script_lists();
  m_scripted.script("POST /computers/enroll-code", ok({{"code", "c-41"}}));
  m_scripted.script("PUT /computers/pc-7/presence", ok());
  EXPECT_EQ(handle(hello), std::nullopt);
  EXPECT_EQ(m_cloud->status(), cloud::CloudStatus::Online);
  EXPECT_EQ(m_cloud->account_snapshot().account->name, "Fen B");
  auto keys = m_scripted.keys();
  const std::vector<std::string> refreshes{"GET /me", "GET /friends", "GET /computers",
                                           "GET /devices", "GET /invites"};
  ASSERT_GE(keys.size(), refreshes.size());
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5), refreshes);
  const auto after = std::vector<std::string>(keys.begin() + 5, keys.end());
  const auto at = [&](const std::string& key) {
    return std::find(after.begin(), after.end(), key) - after.begin();
  };
  EXPECT_LT(at("POST /computers/enroll-code"), at("PUT /computers/pc-7/presence"));
  EXPECT_LT(at("PUT /computers/pc-7/presence"), static_cast<long>(after.size()));

  // A second hello: no second "online" line.
  handle(hello);
  const auto log = take_log();
  std::size_t lines = 0;
  for (auto at = log.find("[INFO] cloud: online"); at != std::string::npos;
       at = log.find("[INFO] cloud: online", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u);
}

TEST_F(EventReactions, AHelloWhoseRefreshFailsIsStillOnline) {
  // /me fails: no list refresh, but enrolment and presence still run and the failure is logged.
  m_scripted.clear();
  m_scripted.script("GET /me", cloudtest::refused(502, "bad_gateway", "Upstream is down."));
  take_log();
  EXPECT_EQ(handle(json{{"type", "hello"},
                        {"account", {{"id", "482193"}, {"name", "Fen"}, {"created_at", 3}}}}),
            std::nullopt);
  EXPECT_EQ(m_cloud->status(), cloud::CloudStatus::Online);
  EXPECT_EQ(m_scripted.keys(), std::vector<std::string>{"GET /me"});
  EXPECT_TRUE(test::contains(take_log(), "[WARN] cloud: refresh after event failed: Upstream is down."));

  // A list that fails stops the ones after it.
  m_scripted.clear();
  m_scripted.script("GET /me", ok(json::object()));
  m_scripted.script("GET /friends", ok({{"friends", json::array()}, {"incoming", json::array()},
                                        {"outgoing", json::array()}}));
  m_scripted.script("GET /computers", ok({{"mine", 7}}));
  handle(json{{"type", "hello"}, {"account", {{"id", "482193"}, {"name", "Fen"}, {"created_at", 3}}}});
  EXPECT_EQ(m_scripted.keys(), (std::vector<std::string>{"GET /me", "GET /friends", "GET /computers"}));
  EXPECT_EQ(m_cloud->account_snapshot().account->name, "Fen");
}

TEST_F(EventReactions, AConnectionRequestIsAToast) {
  handle(json{{"type", "connection_request"},
              {"computer", {{"id", "pc-2"}, {"name", "Attic Rig"}}},
              {"from", {{"id", "305117"}, {"name", "Wren"}}},
              {"approval", "required"},
              {"at", 4}});
  const auto toasts = m_shell->live_toasts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].text, "Wren is connecting\u2026");
  EXPECT_EQ(toasts[0].tone, "info");
}

TEST_F(EventReactions, AnUnknownFrameIsLoggedOnlyWithDebugOn) {
  // 90 characters, the first of them two bytes long each.
  std::string text;
  for (int i = 0; i < 10; ++i) {
    text += "\u00e9";
  }
  text += std::string(80, 'x');
  take_log();
  EXPECT_EQ(handle(text), std::nullopt);
  EXPECT_EQ(handle(json{{"type", "Pong"}}), std::nullopt);
  const auto log = take_log();
  EXPECT_TRUE(test::contains(log, "[DEBUG] cloud: unknown event " + text.substr(0, 20 + 70) + "\n"))
      << log;
  EXPECT_TRUE(test::contains(log, "[DEBUG] cloud: unknown event {\"type\":\"Pong\"}"));
  EXPECT_TRUE(m_scripted.calls().empty());

  logging::Settings settings;
  settings.min_level = logging::Level::info;
  settings.to_stdout = false;
  settings.file_path = (m_dir.path() / "quiet.log").string();
  ASSERT_EQ(logging::configure(settings), "");
  handle(text);
  EXPECT_FALSE(test::contains(test::read_text(settings.file_path), "unknown event"));
}

} // namespace
