// The shell state: its fourteen sections for fixed inputs, the shown version, the engine's
// keys, the notification ids and toasts, and a push only for a changed state.

#include "shell/shell.h"
#include "shell/state.h"

#include "child_process.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(ShellState, VersionShownAndWebAddress) {
  const std::pair<const char*, const char*> versions[] = {
      {"1.2.3+7", "1.2.3.7"}, {"1.2.3", "1.2.3"},       {"1.2.3-beta+7", "1.2.3-beta+7"},
      {"1.2.3+", "1.2.3+"},   {"1.2.3+7a", "1.2.3+7a"}, {"1.2.3+07+1", "1.2.3+07+1"},
  };
  for (const auto& [version, shown] : versions) {
    EXPECT_EQ(shell::shown_version(version), shown) << version;
  }
  EXPECT_EQ(shell::web_url("https://cloud.example.test"), "https://cloud.example.test/app");
  EXPECT_EQ(shell::web_url("https://cloud.example.test:8443/base/api?x=1"),
            "https://cloud.example.test:8443/base/app");
  EXPECT_EQ(shell::web_url("not an address"), "https://cloud.kestrove.invalid/app");
}

TEST(ShellState, EngineKeysForEachState) {
  const json ready = shell::engine_json(
      json::parse(R"({"state":"ready","version":"2.0","admin_port":47990,"instance_id":"abc"})"),
      true, "linux");
  EXPECT_EQ(ready, json::parse(R"({"state":"ready","version":"2.0","port":47990,"path":null,
    "can_grant":false,"instance_id":"abc","detail":null,"api_origin":"tfhost://localhost",
    "platform":"linux","can_start":false})"));
  const json stopped =
      shell::engine_json(json::parse(R"({"state":"not_running","port":47989})"), false, nullptr);
  EXPECT_EQ(stopped["port"], 47989);
  EXPECT_TRUE(stopped["api_origin"].is_null());
  EXPECT_TRUE(stopped["platform"].is_null());
  EXPECT_EQ(stopped.size(), 10U);
  const json token = shell::engine_json(
      json::parse(R"({"state":"token_unreadable","path":"/t","can_grant":true})"), false, nullptr);
  EXPECT_EQ(token["can_grant"], true);
}

TEST(ShellState, GoldenStateForFixedInputs) {
  test::temp_dir_t dir;
  shell::Shell shell{shell::StoredPrefs{}, dir.path() / "prefs.json"};
  shell.set_engine_status(json::parse(R"({"guests":[
      {"state":"admitted","id":"g1","name":"Ana","transport":"websocket","permissions":{"gamepad":true},
       "request":{"permissions":{"mouse":true},"since":1700000001}},
      {"state":"admitted","id":"g2","transport":"pending"},
      {"state":"pending","id":"g3","transport":"websocket"},
      {"state":"pending","id":"g4","since":1700000005}],
    "now_playing":{"title":"Lantern Drift"}})"),
                          4);
  shell.guests_rev = 9; // newer decisions are not claimed by this list
  shell.hosting_enabled = true; // as the engine's status said
  shell.set_computer_name("Den");
  shell.set_platform("linux");
  shell.dismiss("fr-r2");
  shell.dismiss("dl-k2");
  shell.dismiss("inv-i2");

  shell::StateSources sources;
  sources.identity = {{"setup_done", false}, {"name", nullptr}, {"id", nullptr}};
  sources.engine_state =
      json::parse(R"({"state":"ready","version":"2.0","admin_port":47990,"instance_id":"abc"})");
  sources.engine_linked = true;
  sources.friend_requests = json::parse(
      R"([{"id":"r1","from":{"id":"u1","name":"Bo"},"since":1699999000},{"id":"r2","from":null}])");
  sources.invites = json::parse(R"([{"id":"i1","from":{"id":"u1"},"expires_at":1700000100,
      "room":{"id":"rm","name":"Den","secret":"s"}},
    {"id":"i2","expires_at":1700000100},{"id":"i3","expires_at":1700000050}])");
  sources.device_notices =
      json::parse(R"([{"device":{"key":"k1","name":"Pad"},"at":5},{"device":{"key":"k2"}}])");
  const std::uint64_t now = 1700000050;
  shell.add_toast("Copied.", "info", now - 8);
  shell.add_toast("Saved.", "info", now - 7);

  const json state = shell::compose_state(shell, sources, now);
  std::vector<std::string> keys;
  for (const auto& item : state.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"account_devices", "computers", "connect", "engine",
                                            "friends", "guests", "guests_rev", "hosting",
                                            "identity", "indicator", "mac_host", "notifications",
                                            "prefs", "requests"}));
  EXPECT_TRUE(state.dump().starts_with(R"({"account_devices":[],"computers":[],"connect":null,)"));
  EXPECT_EQ(state["guests_rev"], 4);
  EXPECT_EQ(state["guests"].size(), 4U);
  EXPECT_EQ(state["engine"]["port"], 47990);
  EXPECT_FALSE(state["engine"].contains("admin_port"));
  EXPECT_EQ(state["hosting"], json::parse(R"({"enabled":true,"busy":false,"computer_name":"Den",
    "enroll_wait_until":null,"update_required":false,"streaming":1,
    "now_playing":{"title":"Lantern Drift"},"show_playing":true,"app_present":false,
    "lease":{"state":"idle"},"recording":null})"));
  // The engine gone since that poll: nothing is hosted, whatever it said last.
  auto gone = sources;
  gone.engine_linked = false;
  gone.engine_state = json::parse(R"({"state":"checking"})");
  EXPECT_EQ(shell::compose_state(shell, gone, now)["hosting"]["enabled"], false);
  EXPECT_TRUE(shell.hosting_enabled);
  EXPECT_EQ(state["mac_host"], json::parse(R"({"bundled":false,"enabled":false,"running":false,
    "error":null,"unsupported":null})"));
  EXPECT_EQ(state["prefs"]["player"]["pictures"], json::object());
  // The player preferences as the file writes them, pictures included.
  auto with_picture = shell.prefs();
  with_picture.player.pictures["pc"] = shell::Picture{"720", "30"};
  with_picture.player.warp = true;
  ASSERT_EQ(shell.save_prefs(with_picture), "");
  EXPECT_EQ(shell::compose_state(shell, sources, now)["prefs"]["player"],
            json::parse(shell::prefs_text(with_picture))["player"]);
  EXPECT_EQ(state["prefs"]["theme"], "system");

  std::vector<std::string> ids;
  for (const auto& n : state["notifications"]) {
    ids.push_back(n["id"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"fr-r1", "inv-i1", "cr-g3", "cr-g4", "cq-g1-1700000001",
                                           "i-2", "dl-k1"}));
  const auto& notes = state["notifications"];
  EXPECT_EQ(notes[1]["room"], json::parse(R"({"id":"rm","name":"Den"})"));
  EXPECT_EQ(notes[2]["expires_at"], now + 30); // no since: from now
  EXPECT_EQ(notes[3]["expires_at"], 1700000035);
  EXPECT_EQ(notes[5]["text"], "Saved.");

  // One second on, the second toast is gone too.
  const json later = shell::compose_state(shell, sources, now + 1);
  EXPECT_EQ(later["notifications"].size(), 6U);
}

TEST(ShellState, ToastsNumberFromOneAndKeepEight) {
  test::temp_dir_t dir;
  shell::Shell shell{shell::StoredPrefs{}, dir.path() / "prefs.json"};
  for (int i = 0; i < 10; ++i) {
    shell.add_toast("t" + std::to_string(i), "info", 100);
  }
  const auto toasts = shell.live_toasts(107);
  ASSERT_EQ(toasts.size(), 8U);
  EXPECT_EQ(toasts.front().id, "i-3");
  EXPECT_EQ(toasts.back().id, "i-10");
  EXPECT_TRUE(shell.live_toasts(108).empty());
  shell.add_toast("later", "danger", 200);
  EXPECT_EQ(shell.live_toasts(150).size(), 1U); // a clock behind the toast counts as age 0
}

TEST(ShellState, AnUnchangedStateIsDeliveredOnce) {
  test::temp_dir_t dir;
  shell::Shell shell{shell::StoredPrefs{}, dir.path() / "prefs.json"};
  shell::StateSources sources;
  std::vector<std::string> delivered;
  const auto deliver = [&](const std::string& text) { delivered.push_back(text); };
  EXPECT_TRUE(shell.deliver_if_changed(shell::compose_state(shell, sources, 10), deliver));
  EXPECT_FALSE(shell.deliver_if_changed(shell::compose_state(shell, sources, 11), deliver));
  shell.hosting_busy = true;
  EXPECT_TRUE(shell.deliver_if_changed(shell::compose_state(shell, sources, 12), deliver));
  ASSERT_EQ(delivered.size(), 2U);
  EXPECT_EQ(json::parse(delivered[1])["hosting"]["busy"], true);
}

} // namespace
