// The virtual display manager with scripted drivers: acquire, reuse, release, keepalive,
// the state file between runs, and the status object.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "display/tests/display_test_support.h"
#include "display/virtual_display.h"

namespace {

using namespace virtual_display;
using namespace std::chrono_literals;
using display_test::engine_log_t;
using display_test::temp_dir_t;

// What the drivers do and what they were asked; shared by every instance a factory makes.
struct script_t {
  std::mutex mutex;
  bool hdr = true;
  bool keepalive = false;
  bool remove_ok = true;
  std::string add_error;
  std::string backend = "swap-chain";
  std::vector<monitor_shape_t> added;
  std::vector<guid_t> removed;
  std::vector<std::string> backends_set;
  std::atomic<int> keepalives{0};
};

class fake_driver_t : public driver_t {
public:
  fake_driver_t(std::string id, std::shared_ptr<script_t> script)
      : id_{std::move(id)}, label_{"Label of " + id_}, script_{std::move(script)} {}

  std::string_view id() const override { return id_; }
  std::string_view label() const override { return label_; }
  bool supports_hdr() const override { return script_->hdr; }
  bool needs_keepalive() const override { return script_->keepalive; }
  result_t<std::string> add(const monitor_shape_t& shape) override {
    std::lock_guard lock{script_->mutex};
    if (!script_->add_error.empty()) {
      return result_t<std::string>::fail(script_->add_error);
    }
    script_->added.push_back(shape);
    return result_t<std::string>::ok("7");
  }
  bool remove(const guid_t& guid) override {
    std::lock_guard lock{script_->mutex};
    script_->removed.push_back(guid);
    return script_->remove_ok;
  }
  void keepalive() override { ++script_->keepalives; }
  std::string backend() const override { return script_->backend; }
  void set_backend(std::string_view backend) override {
    std::lock_guard lock{script_->mutex};
    script_->backends_set.emplace_back(backend);
  }

private:
  std::string id_;
  std::string label_;
  std::shared_ptr<script_t> script_;
};

driver_factory_t factory(std::shared_ptr<script_t> script, std::vector<std::string> ids) {
  return [script, ids] {
    driver_list_t drivers;
    for (const auto& id : ids) {
      drivers.push_back(std::make_unique<fake_driver_t>(id, script));
    }
    return drivers;
  };
}

session_request_t owner_request(std::string client_id = "client-1") {
  return {true, std::move(client_id), "Deck", 3840, 2160, 120, true};
}

decision_t wanted(display_mode_t mode = {3840, 2160, 120000, true},
                  std::int32_t prep = prep_primary) {
  return {true, mode, prep, "extend mode"};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream{path, std::ios::binary} << text;
}

class virtual_display_manager : public testing::Test {
protected:
  std::filesystem::path state_path() const { return dir / "virtual_display.state"; }

  temp_dir_t dir;
  std::shared_ptr<script_t> script = std::make_shared<script_t>();
};

TEST_F(virtual_display_manager, without_drivers_every_acquire_fails) {
  manager_t displays{discover_drivers};
  displays.set_state_file(state_path());
  EXPECT_EQ(
      status_to_json(displays.status(), mode_e::headless, driver_e::automatic).dump(),
      R"({"active":null,"driver":"auto","drivers":[],"last_error":null,"mode":"headless","status":true})");

  const auto acquired = displays.acquire(driver_e::automatic, wanted(), owner_request());
  ASSERT_FALSE(acquired);
  EXPECT_EQ(acquired.error(), "no virtual display driver is installed");
  EXPECT_FALSE(displays.active());
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  EXPECT_EQ(
      status_to_json(displays.status(), mode_e::extend, driver_e::mttvdd).dump(),
      R"({"active":null,"driver":"mttvdd","drivers":[],"last_error":"no virtual display driver is installed","mode":"extend","status":true})");
}

TEST_F(virtual_display_manager, picks_drivers_by_option) {
  const auto drivers = factory(script, {"sudovda", "mttvdd"})();
  EXPECT_EQ(pick_driver(drivers, driver_e::automatic), 0u);
  EXPECT_EQ(pick_driver(drivers, driver_e::mttvdd), 1u);
  EXPECT_EQ(pick_driver(drivers, driver_e::tallowfen), std::nullopt);
  EXPECT_EQ(pick_driver({}, driver_e::automatic), std::nullopt);

  manager_t displays{factory(script, {"sudovda", "mttvdd"})};
  const auto acquired = displays.acquire(driver_e::tallowfen, wanted(), owner_request());
  ASSERT_FALSE(acquired);
  EXPECT_EQ(acquired.error(), "the chosen virtual display driver (tallowfen) is not installed");

  const auto second = displays.acquire(driver_e::mttvdd, wanted(), owner_request());
  ASSERT_TRUE(second);
  EXPECT_EQ(second.value().driver, "mttvdd");
  EXPECT_EQ(displays.status().last_error, ""); // cleared by the success
}

TEST_F(virtual_display_manager, state_file_survives_a_crash_and_brings_the_monitor_back) {
  std::string left_behind;
  active_t made;
  {
    manager_t displays{factory(script, {"sudovda"})};
    displays.set_state_file(state_path());
    engine_log_t log;
    auto acquired = displays.acquire(
        driver_e::automatic, wanted({3840, 2160, 59940, true}, prep_only_display), owner_request());
    ASSERT_TRUE(acquired);
    made = acquired.value();
    EXPECT_TRUE(log.contains(info, "Virtual display: added 3840x2160@59.94 HDR with Label of "
                                   "sudovda for Deck (" +
                                       guid_string(made.shape.guid) + ")"));
    EXPECT_EQ(made.identity, "client-1");
    EXPECT_EQ(made.shape.guid, monitor_guid("client-1"));
    EXPECT_EQ(made.shape.name, "Tallowfen");
    EXPECT_EQ(made.shape.serial, monitor_serial(made.shape.guid));
    EXPECT_EQ(made.display_name, "7");

    displays.set_device("macos-edid-00112233", "");
    left_behind = read_file(state_path());
    EXPECT_EQ(left_behind, "{\n"
                           "  \"backend\": \"swap-chain\",\n"
                           "  \"client_name\": \"Deck\",\n"
                           "  \"device_id\": \"macos-edid-00112233\",\n"
                           "  \"display_name\": \"7\",\n"
                           "  \"driver\": \"sudovda\",\n"
                           "  \"guid\": \"" +
                               guid_string(made.shape.guid) +
                               "\",\n"
                               "  \"hdr\": true,\n"
                               "  \"height\": 2160,\n"
                               "  \"identity\": \"client-1\",\n"
                               "  \"name\": \"Tallowfen\",\n"
                               "  \"owner\": true,\n"
                               "  \"prep\": \"only_display\",\n"
                               "  \"refresh_mhz\": 59940,\n"
                               "  \"serial\": \"" +
                               made.shape.serial +
                               "\",\n"
                               "  \"width\": 3840\n"
                               "}");
    EXPECT_EQ(displays.capture_selector("1"), "macos-edid-00112233");
    EXPECT_EQ(status_to_json(displays.status(), mode_e::private_, driver_e::automatic)["active"],
              nlohmann::json::parse(R"({"client_name":"Deck","display_name":"7","driver":"sudovda",
                 "driver_label":"Label of sudovda","for_owner":true,"hdr":true,"height":2160,
                 "placement":"only_display","refresh_hz":59.94,"width":3840})"));
  }
  // The orderly end released the display and deleted the file; a crash would have left it.
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  EXPECT_EQ(script->removed.size(), 1u);
  write_file(state_path(), left_behind);

  manager_t next_run{factory(script, {"mttvdd", "sudovda"})};
  next_run.set_state_file(state_path());
  engine_log_t log;
  ASSERT_TRUE(next_run.recover());
  EXPECT_TRUE(log.contains(info, "Virtual display: re-created the display left by the last run to "
                                 "restore the display layout"));
  const auto recovered = next_run.active();
  ASSERT_TRUE(recovered);
  EXPECT_TRUE(recovered->from_last_run);
  EXPECT_EQ(recovered->driver_label, "Label of sudovda");
  EXPECT_EQ(recovered->shape.guid, made.shape.guid);
  EXPECT_EQ(recovered->shape.mode, made.shape.mode);
  EXPECT_EQ(recovered->prep, prep_only_display);
  EXPECT_EQ(recovered->device_id, "macos-edid-00112233");
  EXPECT_EQ(recovered->display_name, "7");
  EXPECT_EQ(script->backends_set, std::vector<std::string>{"swap-chain"});
  ASSERT_EQ(script->added.size(), 2u);
  EXPECT_EQ(script->added[1].guid, made.shape.guid);

  // Held only to restore the layout: not shown, not captured, never reused.
  EXPECT_TRUE(
      status_to_json(next_run.status(), mode_e::headless, driver_e::automatic)["active"].is_null());
  EXPECT_EQ(next_run.capture_selector("1"), "1");
  EXPECT_FALSE(
      next_run.reusable(wanted({3840, 2160, 59940, true}, prep_only_display), owner_request()));
  EXPECT_TRUE(next_run.recover()); // already holding
}

TEST_F(virtual_display_manager, identities) {
  manager_t displays{factory(script, {"sudovda"})};
  auto guest = owner_request();
  guest.owner = false;
  guest.client_name = "Visitor A";
  const auto first = displays.acquire(driver_e::automatic, wanted(HEADLESS_GUEST_MODE), guest);
  guest.client_name = "Visitor B";
  guest.client_id = "other";
  const auto second = displays.acquire(driver_e::automatic, wanted(HEADLESS_GUEST_MODE), guest);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first.value().identity, "headless-guest");
  EXPECT_EQ(first.value().shape.guid, second.value().shape.guid);
  EXPECT_EQ(script->removed.size(), 1u); // the second acquire released the first display

  const auto json = status_to_json(displays.status(), mode_e::headless, driver_e::automatic);
  EXPECT_EQ(json["active"]["for_owner"], false);
  EXPECT_EQ(json["active"]["client_name"], "Visitor B");
  EXPECT_EQ(json["active"]["placement"], "primary");

  const auto owner = displays.acquire(driver_e::automatic, wanted(), owner_request(""));
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner.value().identity, "Deck");
}

TEST_F(virtual_display_manager, reusable_only_for_the_same_display) {
  script->hdr = false;
  manager_t displays{factory(script, {"sudovda"})};
  engine_log_t log;
  const display_mode_t mode{2560, 1440, 60000, true};
  const auto acquired = displays.acquire(driver_e::automatic, wanted(mode), owner_request());
  ASSERT_TRUE(acquired);
  EXPECT_FALSE(acquired.value().shape.mode.hdr);
  EXPECT_TRUE(
      log.contains(info, "Virtual display: Label of sudovda cannot do HDR on this PC; using SDR"));

  auto other_rate = mode;
  other_rate.refresh_mhz = 59940;
  EXPECT_TRUE(displays.reusable(wanted(mode), owner_request())); // HDR is not on offer anyway
  EXPECT_FALSE(displays.reusable(wanted(other_rate), owner_request()));
  EXPECT_FALSE(displays.reusable(wanted(mode, prep_only_display), owner_request()));
  EXPECT_FALSE(displays.reusable(wanted(mode), owner_request("client-2")));
  EXPECT_FALSE(displays.reusable({false, mode, prep_primary, "off"}, owner_request()));
  displays.release();
  EXPECT_FALSE(displays.reusable(wanted(mode), owner_request()));
}

TEST_F(virtual_display_manager, set_device_and_capture_selector) {
  manager_t displays{factory(script, {"sudovda"})};
  displays.set_state_file(state_path());
  EXPECT_EQ(displays.capture_selector("2"), "2");
  displays.set_device("ignored", "ignored"); // nothing held
  EXPECT_FALSE(std::filesystem::exists(state_path()));

  ASSERT_TRUE(displays.acquire(driver_e::automatic, wanted(), owner_request()));
  EXPECT_EQ(displays.capture_selector("2"), "2"); // not listed yet
  displays.set_device("macos-edid-1", "4");
  EXPECT_EQ(displays.capture_selector("2"), "macos-edid-1");
  EXPECT_EQ(displays.active()->display_name, "4");

  displays.set_device("", "");
  EXPECT_EQ(displays.active()->device_id, "");
  EXPECT_EQ(displays.active()->display_name, "4");
  EXPECT_NE(read_file(state_path()).find("\"device_id\": \"\""), std::string::npos);
  EXPECT_EQ(displays.capture_selector("2"), "2");
}

TEST_F(virtual_display_manager, release_forgets_the_display_even_unconfirmed) {
  script->remove_ok = false;
  manager_t displays{factory(script, {"sudovda"})};
  displays.set_state_file(state_path());
  const auto acquired = displays.acquire(driver_e::automatic, wanted(), owner_request());
  ASSERT_TRUE(acquired);
  ASSERT_TRUE(std::filesystem::exists(state_path()));
  engine_log_t log;
  displays.release();
  EXPECT_TRUE(log.contains(warning, "Virtual display: Label of sudovda did not confirm removing " +
                                        guid_string(acquired.value().shape.guid)));
  EXPECT_FALSE(displays.active());
  EXPECT_FALSE(std::filesystem::exists(state_path()));

  // With nothing held a release leaves a file alone.
  write_file(state_path(), "{}");
  displays.release();
  EXPECT_TRUE(std::filesystem::exists(state_path()));
}

TEST_F(virtual_display_manager, keepalive_runs_while_a_display_is_held) {
  script->keepalive = true;
  manager_t displays{factory(script, {"sudovda"})};
  ASSERT_TRUE(displays.acquire(driver_e::automatic, wanted(), owner_request()));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (script->keepalives < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(script->keepalives, 2);
  displays.release();
  const int after_release = script->keepalives;
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(script->keepalives, after_release);
}

TEST_F(virtual_display_manager, add_failure_is_the_last_error) {
  manager_t displays{factory(script, {"sudovda"})};
  displays.set_state_file(state_path());
  ASSERT_TRUE(displays.acquire(driver_e::automatic, wanted(), owner_request()));
  script->add_error = "device busy";
  const auto failed = displays.acquire(driver_e::automatic, wanted(), owner_request());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Label of sudovda could not add a display: device busy");
  EXPECT_FALSE(displays.active()); // the earlier display was released first
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  EXPECT_EQ(displays.status().last_error, failed.error());
  displays.release();
  EXPECT_EQ(displays.status().last_error, failed.error()); // release keeps it
  displays.set_last_error("Windows did not list the new virtual display in time");
  EXPECT_EQ(status_to_json(displays.status(), mode_e::headless, driver_e::automatic)["last_error"],
            "Windows did not list the new virtual display in time");
}

TEST_F(virtual_display_manager, client_names_that_are_not_utf8_never_throw) {
  manager_t displays{factory(script, {"sudovda"})};
  displays.set_state_file(state_path());
  auto request = owner_request("");
  request.client_name = "Deck \xff\xfe\xc3";
  const auto acquired = displays.acquire(driver_e::automatic, wanted(), request);
  ASSERT_TRUE(acquired);
  EXPECT_EQ(acquired.value().client_name, request.client_name);

  const auto text = read_file(state_path());
  const auto stored = nlohmann::json::parse(text);
  EXPECT_EQ(stored["client_name"], "Deck \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_NO_THROW(status_to_json(displays.status(), mode_e::headless, driver_e::automatic).dump());
  // Nothing is left of the write but the file itself.
  EXPECT_FALSE(std::filesystem::exists(state_path().string() + ".tmp"));
}

TEST_F(virtual_display_manager, an_unwritable_state_file_keeps_the_display) {
  std::filesystem::create_directory(state_path()); // a folder where the file should be
  manager_t displays{factory(script, {"sudovda"})};
  displays.set_state_file(state_path());
  engine_log_t log;
  ASSERT_TRUE(displays.acquire(driver_e::automatic, wanted(), owner_request()));
  EXPECT_TRUE(log.contains(warning, "Virtual display: could not write " + state_path().string()));
  EXPECT_TRUE(displays.active());
  EXPECT_FALSE(std::filesystem::exists(state_path().string() + ".tmp"));
}

TEST_F(virtual_display_manager, without_a_state_file_nothing_is_touched) {
  manager_t displays{factory(script, {"sudovda"})};
  write_file(state_path(), "left alone");
  EXPECT_FALSE(displays.recover());
  ASSERT_TRUE(displays.acquire(driver_e::automatic, wanted(), owner_request()));
  displays.release();
  EXPECT_EQ(read_file(state_path()), "left alone");
  displays.set_state_file(dir / "missing.state");
  EXPECT_FALSE(displays.recover());
}

// A complete file of the last run; members replaced or removed by the cases below.
nlohmann::json stored_file() {
  return nlohmann::json::parse(R"({"backend":"b1","client_name":"Deck","device_id":"macos-x",
    "display_name":"7","driver":"sudovda","guid":"{00010203-0405-0607-0809-0a0b0c0d0e0f}",
    "hdr":false,"height":1080,"identity":"client-1","name":"Screen","owner":true,
    "prep":"only_display","refresh_mhz":60000,"serial":"SERIAL","width":1920})");
}

TEST_F(virtual_display_manager, recover_reads_defaults_and_prep_words) {
  auto file = stored_file();
  file.erase("name");
  file.erase("serial");
  file.erase("owner");
  file["prep"] = "Only_Display";
  write_file(state_path(), file.dump());
  manager_t displays{factory(script, {"sudovda"})};
  displays.set_state_file(state_path());
  ASSERT_TRUE(displays.recover());
  const auto held = displays.active();
  EXPECT_EQ(held->shape.name, "Tallowfen");
  EXPECT_EQ(held->shape.serial, "0A0B0C0D0E0F");
  EXPECT_EQ(held->prep, prep_primary);
  EXPECT_FALSE(held->owner);
  EXPECT_EQ(held->identity, "client-1");
  EXPECT_TRUE(std::filesystem::exists(state_path())); // rewritten, still there
}

TEST_F(virtual_display_manager, recover_deletes_files_it_cannot_use) {
  const auto with = [](const char* key, nlohmann::json value) {
    auto file = stored_file();
    file[key] = std::move(value);
    return file.dump();
  };
  auto no_driver = stored_file();
  no_driver.erase("driver");
  const struct {
    std::string text;
    std::vector<std::string> installed;
    std::string warning;
  } cases[] = {
      {"", {"sudovda"}, "Virtual display: ignoring an unreadable virtual_display.state: "},
      {"{", {"sudovda"}, "Virtual display: ignoring an unreadable virtual_display.state: "},
      {"{} trailing",
       {"sudovda"},
       "Virtual display: ignoring an unreadable virtual_display.state: "},
      {"[1,2]", {"sudovda"}, "Virtual display: ignoring an incomplete virtual_display.state: "},
      {no_driver.dump(),
       {"sudovda"},
       "Virtual display: ignoring an incomplete virtual_display.state: "},
      {with("guid", "{00010203-0405-0607-0809-0a0b0c0d0e0}"),
       {"sudovda"},
       "Virtual display: ignoring an incomplete virtual_display.state: bad guid"},
      {with("hdr", 1),
       {"sudovda"},
       "Virtual display: ignoring an incomplete virtual_display.state: "},
      {with("width", "1920"),
       {"sudovda"},
       "Virtual display: ignoring an incomplete virtual_display.state: "},
      {with("width", -1),
       {"sudovda"},
       "Virtual display: ignoring an incomplete virtual_display.state: "},
      {with("owner", "yes"),
       {"sudovda"},
       "Virtual display: ignoring an incomplete virtual_display.state: "},
      {with("backend", 5),
       {"sudovda"},
       "Virtual display: ignoring an incomplete virtual_display.state: "},
      {stored_file().dump(),
       {},
       "Virtual display: the display left by the last run used sudovda, which is no longer "
       "installed"},
      {stored_file().dump(),
       {"mttvdd"},
       "Virtual display: the display left by the last run used sudovda, which is no longer "
       "installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(state_path(), c.text);
    manager_t displays{factory(script, c.installed)};
    displays.set_state_file(state_path());
    engine_log_t log;
    EXPECT_FALSE(displays.recover());
    EXPECT_TRUE(log.contains(warning, c.warning));
    EXPECT_FALSE(std::filesystem::exists(state_path()));
  }

  script->add_error = "no adapter";
  write_file(state_path(), stored_file().dump());
  manager_t displays{factory(script, {"sudovda"})};
  displays.set_state_file(state_path());
  engine_log_t log;
  EXPECT_FALSE(displays.recover());
  EXPECT_TRUE(log.contains(
      warning,
      "Virtual display: could not re-create the display left by the last run: no adapter"));
  EXPECT_FALSE(std::filesystem::exists(state_path()));
}

} // namespace
