// The account's sections of the shell state: this computer's one card found by cloud id or
// certificate (never by name), the friends' hosting computers, requests and devices.

#include "shell/account_sections.h"

#include "child_process.h"
#include "core/app_state.h"
#include "shell/shell.h"
#include "tls/fingerprint.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using nlohmann::json;

const std::string pin_hex(64, 'a');

cloud::Computer computer(std::string id, std::string name) {
  cloud::Computer c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.online = true;
  c.hosting = true;
  return c;
}

std::vector<std::string> ids(const json& cards) {
  std::vector<std::string> out;
  for (const auto& card : cards) {
    out.push_back(card["id"]);
  }
  return out;
}

TEST(AccountSections, ThisComputerIsOneCardFoundByCloudIdOrCertificate) {
  cloud::AccountSnapshot account;
  auto desk = computer("c-desk", "Desk");
  desk.game = "Lanternfall";
  auto den = computer("c-den", "Den");
  den.direct = cloud::DirectInfo{{}, pin_hex, std::nullopt};
  auto named = computer("c-named", "This Mac"); // the same name as ours: never a match
  account.computers = cloud::ComputersResponse{{desk, den, named}, {}};

  shell::ThisComputer self;
  self.cloud_id = "c-desk";
  self.linked = true;
  self.hosting_enabled = true;
  // Both the id and the pinned certificate mark a cloud record as this computer.
  self.fingerprint = tls::parse_fingerprint(pin_hex);
  auto cards = shell::computers_json(account, self);
  EXPECT_EQ(ids(cards), (std::vector<std::string>{"c-desk", "c-named"}));
  EXPECT_EQ(cards[0], json::parse(R"({"id": "c-desk", "name": "Desk", "this": true,
    "online": true, "hosting": true, "owner": null, "title": "Lanternfall"})"));

  // No cloud id: the certificate finds the record and its id.
  self.cloud_id.reset();
  cards = shell::computers_json(account, self);
  EXPECT_EQ(ids(cards), (std::vector<std::string>{"c-den", "c-desk", "c-named"}));
  EXPECT_EQ(cards[0]["name"], "Den");

  // Neither: "this" with the engine's name; no link shows it offline whatever hosting says.
  self.fingerprint.reset();
  self.computer_name = "Workshop";
  self.linked = false;
  cards = shell::computers_json(account, self);
  EXPECT_EQ(ids(cards), (std::vector<std::string>{"this", "c-desk", "c-den", "c-named"}));
  EXPECT_EQ(cards[0], json::parse(R"({"id": "this", "name": "Workshop", "this": true,
    "online": false, "hosting": false, "owner": null, "title": null})"));
  self.computer_name.reset();
  EXPECT_EQ(shell::computers_json(account, self)[0]["name"], "This Mac");

  // No engine anywhere: no card of its own.
  self.card = false;
  EXPECT_EQ(ids(shell::computers_json(cloud::AccountSnapshot{}, self)),
            std::vector<std::string>{});
}

TEST(AccountSections, FriendsComputersAndTheFirstHostingOne) {
  cloud::AccountSnapshot account;
  auto first = computer("f-1", "Attic");
  first.owner = cloud::AccountRef{"100001", "Rowan"};
  first.game = "Tidepool";
  first.game_key = "k-1";
  first.access = cloud::ComputerAccess::asks;
  auto second = computer("f-2", "Loft");
  second.owner = first.owner;
  second.access = cloud::ComputerAccess::allowed;
  auto offline = computer("f-3", "Shed");
  offline.owner = first.owner;
  offline.online = false;
  account.computers = cloud::ComputersResponse{{}, {offline, first, second}};
  cloud::Friend rowan;
  rowan.id = "100001";
  rowan.name = "Rowan";
  rowan.permissions.keyboard = true;
  rowan.permissions.point_draw = true;
  rowan.since = 1700000000;
  cloud::Friend quiet;
  quiet.id = "100002";
  quiet.name = "Sable";
  cloud::FriendsResponse lists;
  lists.friends = {rowan, quiet};
  lists.incoming = {{"r-1", {"100003", "Wren"}, 5}};
  lists.outgoing = {{"r-2", {"100004", "Moss"}, 6}};
  account.friends = lists;

  shell::ThisComputer self;
  self.card = false;
  const auto cards = shell::computers_json(account, self);
  EXPECT_EQ(ids(cards), (std::vector<std::string>{"f-1", "f-2"}));
  EXPECT_EQ(cards[0], json::parse(R"({"id": "f-1", "name": "Attic", "this": false,
    "online": true, "hosting": true, "owner": {"id": "100001", "name": "Rowan"},
    "title": "Tidepool", "game": "Tidepool", "game_key": "k-1", "sharing": false,
    "access": "asks"})"));
  EXPECT_EQ(cards[1]["access"], "allowed");

  const auto friends = shell::friends_json(account, self);
  ASSERT_EQ(friends.size(), 2U);
  EXPECT_EQ(friends[0], json::parse(R"({"id": "100001", "name": "Rowan", "online": false,
    "hosting": {"computer_id": "f-1", "computer_name": "Attic", "title": "Tidepool"},
    "defaults": {"gamepad": false, "keyboard": true, "mouse": false}, "auto_approve": false,
    "watch_without_approval": false, "clip_without_approval": false, "since": 1700000000,
    "coach": {"point_draw": true}})"));
  EXPECT_TRUE(friends[1]["hosting"].is_null());
  EXPECT_EQ(shell::requests_json(account), json::parse(R"({
    "incoming": [{"id": "r-1", "from": {"id": "100003", "name": "Wren"}, "since": 5}],
    "outgoing": [{"id": "r-2", "to": {"id": "100004", "name": "Moss"}, "since": 6}]})"));
  EXPECT_EQ(shell::requests_json(cloud::AccountSnapshot{}),
            json::parse(R"({"incoming": [], "outgoing": []})"));
}

TEST(AccountSections, InvitesFromTheCachedList) {
  cloud::AccountSnapshot account;
  EXPECT_EQ(shell::invites_json(account), json::array());
  const auto read = cloud::read_invites(R"({"invites": [
    {"id": "v-1", "room": {"id": "r-1", "name": "Lobby", "backend": "browser"},
     "from": {"id": "100003", "name": "Wren"}, "expires_at": 1900000000},
    {"id": "v-2", "from": {"id": "100004", "name": "Moss"}, "expires_at": 1900000001}]})");
  ASSERT_TRUE(read);
  account.invites = *read;
  EXPECT_EQ(shell::invites_json(account), json::parse(R"([
    {"id": "v-1", "from": {"id": "100003", "name": "Wren"}, "expires_at": 1900000000,
     "computer": null, "room": {"id": "r-1", "name": "Lobby"}, "squad": null},
    {"id": "v-2", "from": {"id": "100004", "name": "Moss"}, "expires_at": 1900000001,
     "computer": null, "room": null, "squad": null}])"));
}

TEST(AccountSections, DevicesNeedATextKeyAndAreNamedDeviceWithoutAName) {
  const auto devices = json::parse(R"([
    {"public_key": "pk1", "name": "Laptop", "current": true, "added_at": 10,
     "computer_id": "c-1", "kind": "desktop"},
    {"public_key": "pk2", "name": 7, "computer_id": 3},
    {"name": "no key"}, {"public_key": 5}, "text"])");
  EXPECT_EQ(shell::device_list({{"devices", devices}}), json::parse(R"([
    {"key": "pk1", "name": "Laptop", "added_at": 10, "current": true, "kind": "desktop",
     "cooling_off_until": null, "control_after": null, "computer_id": "c-1"},
    {"key": "pk2", "name": "Device", "added_at": null, "current": null, "kind": null,
     "cooling_off_until": null, "control_after": null, "computer_id": null}])"));
  // A reply without a device array lists none.
  for (const auto* reply : {R"({})", R"({"devices": {"public_key": "pk1"}})", R"([])", "null"}) {
    EXPECT_EQ(shell::device_list(json::parse(reply)), json::array()) << reply;
  }
}

TEST(AccountSections, TheCertificateFileIsReadOncePerRun) {
  test::temp_dir_t dir;
  const auto pem_path = dir.path() / "cert.pem";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                         "-subj /CN=engine -days 2 -keyout " +
                         (dir.path() / "key.pem").string() + " -out " + pem_path.string() +
                         " 2>/dev/null")
                            .c_str()),
            0);
  core::AppState state;
  host::EngineConfig config;
  config.cert_file = dir.path() / "missing.pem";
  state.engine_config.set(config);
  shell::Shell shell{shell::StoredPrefs{}, dir.path() / "prefs.json"};
  EXPECT_EQ(shell::engine_cert_sha256(&state, shell), std::nullopt);
  // Tried once: the file appearing later changes nothing until a link gives a pin.
  config.cert_file = pem_path;
  state.engine_config.set(config);
  EXPECT_EQ(shell::engine_cert_sha256(&state, shell), std::nullopt);

  shell::Shell fresh{shell::StoredPrefs{}, dir.path() / "prefs.json"};
  const auto found = shell::engine_cert_sha256(&state, fresh);
  ASSERT_TRUE(found);
  std::ifstream in(pem_path);
  const std::string pem{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(found, tls::pem_fingerprint(pem));
  EXPECT_EQ(fresh.cert_sha256(), found);
}

} // namespace
