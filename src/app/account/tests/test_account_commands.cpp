// The account and device commands against a scripted cloud client that records each request:
// the path, body and step-up action each sends, what each answers, what is refused before
// anything is sent, and what they change here (the cached devices, the session, the
// recovery-codes file in Downloads).

#include "account/delete.h"
#include "account/devices.h"
#include "account/recovery.h"

#include "cloud/cloud.h"
#include "cloud/scripted_cloud.h"
#include "shell/shell.h"
#include "shell_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string own_id = "048213";
const std::string not_on_account = "! That device or session isn't on your account.";
const std::string name_refused = "! Names are 1\u201332 characters.";
const std::string not_yours = "! That isn\u2019t your Kestrove ID.";
const std::string not_signed_in = "! You\u2019re not signed in.";

// The page's view of an answer: the JSON it gets, or "! " and the text shown.
std::string shown(const account::Answer& answer) {
  const auto* text = std::get_if<std::string>(&answer);
  return text ? "! " + *text : std::get<json>(answer).dump();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A request as the cloud saw it: "METHOD path", its body and its step-up action.
struct sent_t {
  std::string key;
  json body;
  std::string action;
  bool operator==(const sent_t&) const = default;
};

void PrintTo(const sent_t& sent, std::ostream* out) {
  *out << sent.key << " " << sent.body.dump() << " [" << sent.action << "]";
}

class AccountCommands : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.ok());
    m_scripted.install(*m_cloud);
    m_app.manage(m_cloud);
    m_app.manage(m_shell);
  }
  void sign_in(const std::string& devices_json = "[]") {
    cloud::AccountSnapshot snapshot;
    snapshot.account = cloud::AccountRef{own_id, "Fen"};
    snapshot.devices_json = devices_json;
    m_cloud->set_account_snapshot(snapshot);
    m_cloud->set_session("token-1", 3600);
  }
  std::vector<sent_t> sent() const {
    std::vector<sent_t> out;
    for (const auto& call : m_scripted.calls()) {
      out.push_back({call.key(), call.body, call.action});
    }
    return out;
  }
  json cached_devices() const { return json::parse(m_cloud->account_snapshot().devices_json); }

  shelltest::ShellFixture m_fixture;
  webshell::Builder m_builder;
  webshell::App m_app = m_fixture.build(m_builder);
  std::shared_ptr<cloud::Cloud> m_cloud = std::make_shared<cloud::Cloud>(
      "https://cloud.test", nullptr, std::make_shared<cloud::DeviceKey>(cloud::DeviceKey::Seed{7}),
      "Fen-PC");
  cloudtest::ScriptedCloud m_scripted;
  std::shared_ptr<shell::Shell> m_shell =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_fixture.home() / "prefs.json");
};

TEST_F(AccountCommands, EachCommandsRequestAndAnswer) {
  const auto& app = m_app;
  using Run = std::function<account::Answer()>;
  struct case_t {
    std::string what;
    Run run;
    std::vector<std::pair<std::string, cloudtest::Answer>> script;
    std::string answer;
    std::vector<sent_t> sent;
  };
  const auto too_new = cloudtest::refused(403, "device_too_new", "This device is too new for that.",
                                          {{"until", 1700000000}});
  const json no_body;
  const std::vector<case_t> cases{
      {"the devices",
       [&] { return account::devices_list(app, "main"); },
       {{"GET /devices",
         cloudtest::ok({{"devices",
                         {{{"public_key", "pk1"}, {"name", "Den"}, {"current", true}},
                          {{"name", "keyless"}}}}})}},
       R"({"devices":[{"added_at":null,"computer_id":null,"control_after":null,)"
       R"("cooling_off_until":null,"current":true,"key":"pk1","kind":null,"name":"Den"}]})",
       {{"GET /devices", no_body, ""}}},
      {"no device list in the reply",
       [&] { return account::devices_list(app, "main"); },
       {{"GET /devices", cloudtest::ok()}},
       R"({"devices":[]})",
       {{"GET /devices", no_body, ""}}},
      {"the devices unreadable",
       [&] { return account::devices_list(app, "main"); },
       {{"GET /devices", cloudtest::refused(500, "server", "Kestrove Cloud is having trouble.")}},
       "! Kestrove Cloud is having trouble.",
       {{"GET /devices", no_body, ""}}},
      {"a name of 33 characters",
       [&] { return account::device_rename(app, "main", "pk1", std::string(33, 'n')); },
       {},
       name_refused,
       {}},
      {"a name of 33 characters for a bad key",
       [&] { return account::device_rename(app, "main", "pk 1/", std::string(33, 'n')); },
       {},
       name_refused,
       {}},
      {"a name with a control character",
       [&] { return account::device_rename(app, "main", "pk1", "Den\x01PC"); },
       {},
       name_refused,
       {}},
      {"renaming a key with a slash",
       [&] { return account::device_rename(app, "main", "pk/1", "Den"); },
       {},
       not_on_account,
       {}},
      {"a name sent trimmed, the key one segment",
       [&] { return account::device_rename(app, "main", "pk:1_a-B", "  Den PC \u3000"); },
       {{"PATCH /devices/pk%3A1_a-B", cloudtest::ok({{"ignored", true}})}},
       "null",
       {{"PATCH /devices/pk%3A1_a-B", {{"name", "Den PC"}}, ""}}},
      {"removing a key of 129 characters",
       [&] { return account::device_revoke(app, "main", std::string(129, 'k')); },
       {},
       not_on_account,
       {}},
      {"removing a key with a space",
       [&] { return account::device_revoke(app, "main", "pk 1"); },
       {},
       not_on_account,
       {}},
      {"removing a device, proved",
       [&] { return account::device_revoke(app, "main", std::string(128, 'k')); },
       {{"DELETE /devices/" + std::string(128, 'k'), cloudtest::ok()}},
       "null",
       {{"DELETE /devices/" + std::string(128, 'k'), json::object(), "remove-device"}}},
      {"removing a device in its first day",
       [&] { return account::device_revoke(app, "main", "pk2"); },
       {{"DELETE /devices/pk2", too_new}},
       "! This device is too new for that.",
       {{"DELETE /devices/pk2", json::object(), "remove-device"}}},
      {"ending a session with a slash",
       [&] { return account::session_revoke(app, "main", "s/1"); },
       {},
       not_on_account,
       {}},
      {"ending a session",
       [&] { return account::session_revoke(app, "main", "s-1"); },
       {{"DELETE /sessions/s-1", cloudtest::ok({{"ignored", true}})}},
       "null",
       {{"DELETE /sessions/s-1", no_body, ""}}},
      {"ending a session the cloud does not know",
       [&] { return account::session_revoke(app, "main", "s-2"); },
       {},
       "! Not found.",
       {{"DELETE /sessions/s-2", no_body, ""}}},
      {"deleting with five digits",
       [&] { return account::account_delete(app, "main", "04821"); },
       {},
       not_yours,
       {}},
      {"deleting with seven digits",
       [&] { return account::account_delete(app, "main", "0482133"); },
       {},
       not_yours,
       {}},
      {"deleting with another account's ID",
       [&] { return account::account_delete(app, "main", "482130"); },
       {},
       not_yours,
       {}},
      {"deleting in the first day",
       [&] { return account::account_delete(app, "main", own_id); },
       {{"POST /me/delete", too_new}},
       "! This device is too new for that.",
       {{"POST /me/delete", {{"confirm", own_id}}, "delete-account"}}},
      {"recovering with five digits",
       [&] { return account::recovery_sign_in(app, "main", "12345", "abcd-efgh"); },
       {},
       "! Your Kestrove ID has 6 digits.",
       {}},
      {"recovering with a blank code",
       [&] { return account::recovery_sign_in(app, "main", "123456", " \t\u3000\u00a0 "); },
       {},
       "! Enter one of your recovery codes.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_scripted.clear();
    for (const auto& [key, answer] : c.script) {
      m_scripted.script(key, answer);
    }
    sign_in(R"([{"public_key": "pk1"}])");
    EXPECT_EQ(shown(c.run()), c.answer);
    EXPECT_EQ(sent(), c.sent);
    // A failed command leaves the account as it was.
    EXPECT_TRUE(m_cloud->signed_in());
    EXPECT_TRUE(m_cloud->has_session());
  }
}

TEST_F(AccountCommands, OnlyTheMainWindowAndNothingSentFromAnother) {
  sign_in();
  const std::string refused = "! not allowed from this window";
  const std::vector<std::function<account::Answer(std::string_view)>> commands{
      [&](auto label) { return account::devices_list(m_app, label); },
      [&](auto label) { return account::device_rename(m_app, label, "pk1", "Den"); },
      [&](auto label) { return account::device_revoke(m_app, label, "pk1"); },
      [&](auto label) { return account::session_revoke(m_app, label, "s-1"); },
      [&](auto label) { return account::account_delete(m_app, label, own_id); },
      [&](auto label) { return account::recovery_sign_in(m_app, label, own_id, "abcd"); },
      [&](auto label) { return account::recovery_codes_save(m_app, label, {"abcd"}); },
  };
  for (const auto* label : {"squad-1", "indicator", "Main", ""}) {
    for (const auto& command : commands) {
      EXPECT_EQ(shown(command(label)), refused) << label;
    }
  }
  EXPECT_TRUE(m_scripted.calls().empty());
}

TEST_F(AccountCommands, RemovingADeviceDropsEveryCachedCopyOfItsKey) {
  const std::string cached = R"([{"public_key": "pk1", "name": "A"}, {"public_key": "pk2"},
    {"public_key": "pk1", "name": "B"}, {"name": "keyless"}, {"public_key": "pk3"}])";
  sign_in(cached);
  m_scripted.script("DELETE /devices/pk2", cloudtest::refused(409, "own_device", "That's this device."));
  EXPECT_EQ(shown(account::device_revoke(m_app, "main", "pk2")), "! That's this device.");
  EXPECT_EQ(cached_devices(), json::parse(cached));

  m_scripted.script("DELETE /devices/pk1", cloudtest::ok());
  EXPECT_EQ(shown(account::device_revoke(m_app, "main", "pk1")), "null");
  EXPECT_EQ(cached_devices(), json::parse(R"([{"public_key": "pk2"}, {"name": "keyless"},
    {"public_key": "pk3"}])"));
}

TEST_F(AccountCommands, DeletingSignsThisDeviceOutToFirstRun) {
  EXPECT_EQ(shown(account::account_delete(m_app, "main", own_id)), not_signed_in);
  EXPECT_TRUE(m_scripted.calls().empty());

  sign_in();
  m_scripted.script("POST /me/delete", cloudtest::ok());
  EXPECT_EQ(shown(account::account_delete(m_app, "main", "\u00a0# 048 213\t")), "null");
  EXPECT_EQ(sent(), (std::vector<sent_t>{{"POST /me/delete", {{"confirm", own_id}}, "delete-account"}}));
  const auto snapshot = m_cloud->account_snapshot();
  EXPECT_FALSE(snapshot.account);
  EXPECT_TRUE(snapshot.first_run);
  EXPECT_FALSE(m_cloud->has_session());
  EXPECT_TRUE(m_cloud->wait_session_change(0ms));
}

const char* recovered_session = R"({
  "token": "token-2", "expires_in": 3600, "account": {"id": "012345", "name": "Fen", "created_at": 1700000000},
  "recovery_codes_left": 7,
  "removed_devices": [{"public_key": "pk9", "name": " \u00a0\t"}, {"public_key": "pk8", "name": "Laptop"},
                      ["pk7", ""]],
  "recent_friends": [
    {"id": "100001", "name": "Rowan", "since": 1700000000,
     "permissions": {"gamepad": true, "point": true, "draw": true},
     "permissions_changed_at": 1700000500},
    {"id": "100002", "name": "Wren", "since": 1700000100, "permissions": {}}],
  "recent_computers": [{"id": "c-1", "name": "Attic", "enrolled_at": 1690000000}],
  "approval_reset": [{"id": "100003", "name": "Moss"}],
  "cancelled_invites": [
    {"id": "inv-1", "to": {"id": "100001", "name": "Rowan"}, "computer": {"id": "c-1", "name": "Attic"}},
    {"id": "inv-2", "to": {"id": "100002", "name": "Wren"}}]})";

TEST_F(AccountCommands, RecoveryReportsWhatTheCloudChanged) {
  sign_in();
  m_scripted.script("GET /info", cloudtest::info({"recovery_codes"}));
  m_scripted.script("POST /session", cloudtest::ok(json::parse(recovered_session)));
  const auto answer = account::recovery_sign_in(m_app, "main", "# 012 345", "  abcd efgh-IJ\u3000");
  ASSERT_TRUE(std::holds_alternative<json>(answer)) << shown(answer);
  const auto no_rights = json::parse(R"({"gamepad": false, "keyboard": false, "mouse": false,
    "keyboard_as_controller": false, "skip_approval": false, "watch_without_approval": false,
    "clip_without_approval": false, "point_draw": false})");
  auto some_rights = no_rights;
  some_rights["gamepad"] = true;
  some_rights["point_draw"] = true;
  EXPECT_EQ(std::get<json>(answer), (json{
    {"recovery_codes_left", 7},
    {"removed_devices", json::parse(R"([{"key": "pk9", "name": "Device"},
       {"key": "pk8", "name": "Laptop"}, {"key": "pk7", "name": "Device"}])")},
    {"recent_friends", {{{"id", "100001"}, {"name", "Rowan"}, {"since", 1700000000},
                         {"permissions", some_rights}, {"permissions_changed_at", 1700000500}},
                        {{"id", "100002"}, {"name", "Wren"}, {"since", 1700000100},
                         {"permissions", no_rights}, {"permissions_changed_at", nullptr}}}},
    {"recent_computers", json::parse(R"([{"id": "c-1", "name": "Attic", "enrolled_at": 1690000000}])")},
    {"approval_reset", json::parse(R"([{"id": "100003", "name": "Moss"}])")},
    {"cancelled_invites", json::parse(R"([
       {"id": "inv-1", "to": {"id": "100001", "name": "Rowan"}, "place": "Attic"},
       {"id": "inv-2", "to": {"id": "100002", "name": "Wren"}, "place": null}])")}}));

  // The code as typed but for its ends; the account with its "#".
  const auto calls = m_scripted.calls();
  ASSERT_EQ(m_scripted.keys(), (std::vector<std::string>{"GET /info", "POST /session"}));
  EXPECT_FALSE(calls[1].session);
  EXPECT_EQ(calls[1].body["public_key"], m_cloud->public_key_text());
  EXPECT_EQ(calls[1].body["recover"], (json{{"account", "#012345"}, {"code", "abcd efgh-IJ"}}));
  EXPECT_EQ(m_cloud->account_snapshot().account->id, "012345");
  EXPECT_TRUE(m_cloud->has_session());
  EXPECT_TRUE(m_cloud->wait_session_change(0ms));

  // Without anything to report, the lists are empty and the count is null.
  EXPECT_EQ(account::recovery_report(cloud::SessionResponse{}), json::parse(R"({
    "recovery_codes_left": null, "removed_devices": [], "recent_friends": [],
    "recent_computers": [], "approval_reset": [], "cancelled_invites": []})"));
}

TEST_F(AccountCommands, RecoveryNeedsACloudThatTakesCodes) {
  sign_in();
  m_scripted.script("GET /info", cloudtest::info({"device_link_confirm"}));
  EXPECT_EQ(shown(account::recovery_sign_in(m_app, "main", "012345", "abcd")),
            "! This Kestrove Cloud doesn't take recovery codes yet.");
  EXPECT_EQ(m_scripted.keys(), std::vector<std::string>{"GET /info"});
  EXPECT_TRUE(m_cloud->signed_in());
  EXPECT_TRUE(m_cloud->has_session());
}

TEST_F(AccountCommands, ARecoveryWaitingForApprovalLeavesNoSession) {
  // The features unknown (/info unanswered) count as taking codes.
  sign_in();
  m_scripted.script("POST /session",
                    cloud::Reply{202, R"({"link_request":{"id":"lr-1","expires_at":1700000000}})"});
  EXPECT_EQ(shown(account::recovery_sign_in(m_app, "main", "012345", "abcd")),
            "! Kestrove Cloud is waiting for another device to approve this one.");
  EXPECT_EQ(m_scripted.calls_to("POST /session").size(), 1u);
  EXPECT_EQ(m_scripted.keys().back(), "POST /session");
  EXPECT_FALSE(m_cloud->signed_in());
  EXPECT_FALSE(m_cloud->has_session());
  EXPECT_FALSE(m_cloud->account_snapshot().first_run);
  EXPECT_FALSE(m_cloud->wait_session_change(0ms));
}

TEST_F(AccountCommands, RecoveryCodesSavedOwnerOnlyUnderAFreeName) {
  // GLib reads the user folders once per process: the entry is written before the first look.
  const auto home = m_fixture.home();
  std::filesystem::create_directories(home / "config");
  std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  const auto folder = home / "Fetched";

  EXPECT_EQ(shown(account::recovery_codes_save(m_app, "main", {"k3m9-x2p4"})), not_signed_in);
  EXPECT_FALSE(std::filesystem::exists(folder));

  sign_in();
  const std::string heading = "Kestrove recovery codes for #048213\n"
                              "Each code works once. Keep them somewhere safe.\n\n";
  struct case_t {
    std::vector<std::string> codes;
    std::string file;
    std::string bytes;
  };
  const std::vector<case_t> cases{
      {{"k3m9-x2p4", "7hq2-w8rt", "caf\u00e9-1"},
       "kestrove-recovery-codes-048213.txt",
       heading + "k3m9-x2p4\n7hq2-w8rt\ncaf\u00e9-1\n"},
      {{"k3m9-x2p4"}, "kestrove-recovery-codes-048213 (2).txt", heading + "k3m9-x2p4\n"},
      {{}, "kestrove-recovery-codes-048213 (3).txt", heading + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = folder / c.file;
    EXPECT_EQ(shown(account::recovery_codes_save(m_app, "main", c.codes)),
              (json{{"file", c.file}, {"path", path.string()}}).dump());
    EXPECT_EQ(read_file(path), c.bytes);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
  EXPECT_TRUE(m_scripted.calls().empty());
}

} // namespace
