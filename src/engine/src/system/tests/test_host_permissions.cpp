// The permission list, requests and start-up policy over the stand-ins: the permission
// store decides what the system reports, the user defaults file remembers what was asked,
// and the stand-in System Settings records which panes were opened.

#include <algorithm>

#include <gtest/gtest.h>

#include "AppKit/NSWorkspace.h"
#include "Foundation/NSUserDefaults.h"
#include "TCC/permission_store.h"
#include "UserNotifications/UserNotifications.h"
#include "config/config.h"
#include "system/tests/host_test_support.h"
#include "system/host.h"

using namespace std::literals;
using host_test::scoped_env_t;
using macsim::tcc::state_e;

namespace {

const std::string pane_screen =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
const std::string pane_input =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
const std::string pane_microphone =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

class permissions : public ::testing::Test {
protected:
  host_test::scratch_dir_t dir;
  std::string defaults_file = (dir.path() / "defaults.json").string();
  scoped_env_t defaults_env{"TALLOWFEN_MACSIM_DEFAULTS_FILE", defaults_file.c_str()};
  scoped_env_t script_env{macsim::tcc::environment_variable, nullptr};
  scoped_env_t file_env{macsim::tcc::file_variable, nullptr};
  scoped_env_t version_env{"TALLOWFEN_MACSIM_OS_VERSION", "14.5"};
  scoped_env_t bundle_env{"TALLOWFEN_MACSIM_BUNDLE_ID", nullptr};
  config::input_t saved_input = config::input;
  config::audio_t saved_audio = config::audio;

  void SetUp() override {
    macsim::tcc::reset();
    macsim::appkit::reset();
  }
  void TearDown() override {
    macsim::tcc::reset();
    macsim::appkit::reset();
    macsim::user_notifications::set_unresponsive(false);
    config::input = saved_input;
    config::audio = saved_audio;
  }

  static const platf::permission_status_t* find(const std::vector<platf::permission_status_t>& list,
                                                std::string_view id) {
    auto it = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.id == id; });
    return it == list.end() ? nullptr : &*it;
  }
  static std::int64_t remembered(const char* key) {
    return NSUserDefaults::standardUserDefaults().integerForKey(key);
  }
};

std::vector<std::string> ids(const std::vector<platf::permission_status_t>& list) {
  std::vector<std::string> out;
  for (auto& p : list) {
    out.push_back(p.id);
  }
  return out;
}

} // namespace

TEST_F(permissions, list_order_and_requirements_follow_the_configuration) {
  config::input.keyboard = true;
  config::input.mouse = false;
  config::audio.audio_sink.clear();
  auto list = platf::get_permission_statuses();
  EXPECT_EQ(ids(list), (std::vector<std::string>{"screen_recording", "input", "microphone",
                                                 "system_audio", "notifications"}));
  EXPECT_TRUE(find(list, "input")->required);
  EXPECT_FALSE(find(list, "microphone")->required);
  EXPECT_TRUE(find(list, "system_audio")->required);
  EXPECT_EQ(find(list, "system_audio")->status, "on_use");
  EXPECT_FALSE(find(list, "system_audio")->verifiable);
  EXPECT_FALSE(find(list, "notifications")->required);
  for (auto& p : list) {
    EXPECT_TRUE(p.requestable) << p.id;
  }

  config::audio.audio_sink = "fzsink";
  list = platf::get_permission_statuses();
  EXPECT_TRUE(find(list, "microphone")->required);
  EXPECT_FALSE(find(list, "system_audio")->required);

  // Local network privacy exists from major version 15 on.
  scoped_env_t v15{"TALLOWFEN_MACSIM_OS_VERSION", "15.0"};
  list = platf::get_permission_statuses();
  ASSERT_NE(find(list, "local_network"), nullptr);
  EXPECT_EQ(find(list, "local_network")->status, "on_use");
  EXPECT_TRUE(find(list, "local_network")->required);
  EXPECT_EQ(ids(list)[4], "local_network");
}

TEST_F(permissions, status_words_read_the_system_and_the_remembered_state) {
  macsim::tcc::set("screen", state_e::denied);
  macsim::tcc::set("accessibility", state_e::granted);
  auto list = platf::get_permission_statuses();
  // Never asked: not determined, whatever the system's own word.
  EXPECT_EQ(find(list, "screen_recording")->status, "not_determined");
  EXPECT_EQ(find(list, "input")->status, "granted");
  EXPECT_EQ(remembered("inputPostEventPermissionState"), 2); // seen granted
  EXPECT_EQ(remembered("screenRecordingPermissionState"), 0);

  NSUserDefaults::standardUserDefaults().setInteger(1, "screenRecordingPermissionState");
  EXPECT_EQ(find(platf::get_permission_statuses(), "screen_recording")->status, "denied");

  // Before 10.15 screen capture needs no permission.
  scoped_env_t old{"TALLOWFEN_MACSIM_OS_VERSION", "10.14"};
  EXPECT_EQ(find(platf::get_permission_statuses(), "screen_recording")->status, "granted");
  EXPECT_EQ(remembered("screenRecordingPermissionState"), 2);
}

TEST_F(permissions, microphone_status_maps_the_capture_authorization) {
  const std::pair<state_e, const char*> cases[] = {
      {state_e::granted, "granted"},
      {state_e::denied, "denied"},
      {state_e::restricted, "denied"},
      {state_e::not_determined, "not_determined"},
  };
  for (auto [state, word] : cases) {
    macsim::tcc::set("microphone", state);
    EXPECT_EQ(find(platf::get_permission_statuses(), "microphone")->status, word);
  }
}

TEST_F(permissions, required_ones_ignore_what_is_not_required_or_not_verifiable) {
  config::input.keyboard = false;
  config::input.mouse = false;
  config::audio.audio_sink.clear();
  macsim::tcc::set("accessibility", state_e::denied);
  macsim::tcc::set("microphone", state_e::denied);
  // system_audio ("on_use") is required but cannot be verified.
  EXPECT_TRUE(platf::required_permissions_granted(platf::get_permission_statuses()));

  config::input.mouse = true;
  EXPECT_FALSE(platf::required_permissions_granted(platf::get_permission_statuses()));

  std::vector<platf::permission_status_t> list{{"x", "denied", true, false, true},
                                               {"y", "denied", false, true, true},
                                               {"z", "granted", true, true, true}};
  EXPECT_TRUE(platf::required_permissions_granted(list));
  list.push_back({"w", "unknown", true, true, true});
  EXPECT_FALSE(platf::required_permissions_granted(list));
}

TEST_F(permissions, notifications_need_a_bundle_and_an_answer_within_two_seconds) {
  macsim::tcc::set("notifications", state_e::not_determined);
  EXPECT_EQ(find(platf::get_permission_statuses(), "notifications")->status, "unknown");
  EXPECT_FALSE(platf::request_permission("notifications"));
  EXPECT_EQ(macsim::tcc::prompt_count("notifications"), 0);

  scoped_env_t bundle{"TALLOWFEN_MACSIM_BUNDLE_ID", "dev.kestrove.engine"};
  EXPECT_EQ(find(platf::get_permission_statuses(), "notifications")->status, "not_determined");
  EXPECT_TRUE(platf::request_permission("notifications"));
  EXPECT_EQ(macsim::tcc::prompt_count("notifications"), 1);

  macsim::tcc::set("notifications", state_e::denied);
  EXPECT_TRUE(platf::request_permission("notifications")); // the pane opened
  EXPECT_EQ(macsim::appkit::opened_settings_panes().back(),
            "x-apple.systempreferences:com.apple.preference.notifications");

  macsim::user_notifications::set_unresponsive(true);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(find(platf::get_permission_statuses(), "notifications")->status, "unknown");
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 30s);
}

TEST_F(permissions, startup_asks_a_new_user_once_and_later_only_opens_the_pane) {
  macsim::tcc::set("screen", state_e::denied);
  // First start: the system is asked and, as it does not report access, the pane opens.
  platf::request_startup_permissions(false);
  EXPECT_EQ(macsim::tcc::prompt_count("screen"), 1);
  EXPECT_EQ(macsim::appkit::opened_settings_panes(), std::vector<std::string>{pane_screen});
  EXPECT_EQ(remembered("screenRecordingPermissionState"), 1);

  // The user declined: later starts ask nothing and open nothing.
  macsim::appkit::reset();
  platf::request_startup_permissions(false);
  EXPECT_EQ(macsim::tcc::prompt_count("screen"), 1);
  EXPECT_TRUE(macsim::appkit::opened_settings_panes().empty());

  // Granted, then removed again: the pane opens without a prompt.
  macsim::tcc::set("screen", state_e::granted);
  platf::request_startup_permissions(false);
  EXPECT_EQ(remembered("screenRecordingPermissionState"), 2);
  macsim::tcc::set("screen", state_e::denied);
  platf::request_startup_permissions(false);
  EXPECT_EQ(macsim::tcc::prompt_count("screen"), 1);
  EXPECT_EQ(macsim::appkit::opened_settings_panes(), std::vector<std::string>{pane_screen});
  EXPECT_EQ(remembered("screenRecordingPermissionState"), 1);
}

TEST_F(permissions, startup_input_and_microphone_follow_the_same_policy) {
  config::input.keyboard = true;
  config::audio.audio_sink = "fzsink";
  macsim::tcc::set("screen", state_e::granted);
  macsim::tcc::set("accessibility", state_e::not_determined);
  macsim::tcc::set("microphone", state_e::not_determined);
  macsim::tcc::set_prompt_answer("accessibility", state_e::granted);
  platf::request_startup_permissions(false);
  // Granted through the prompt: no pane at start-up.
  EXPECT_EQ(macsim::tcc::prompt_count("accessibility"), 1);
  EXPECT_EQ(remembered("inputPostEventPermissionState"), 2);
  EXPECT_EQ(macsim::tcc::prompt_count("microphone"), 1);
  EXPECT_TRUE(macsim::appkit::opened_settings_panes().empty());
  // Notifications are left out at start-up unless asked for.
  EXPECT_EQ(macsim::tcc::prompt_count("notifications"), 0);

  macsim::tcc::set("accessibility", state_e::denied);
  macsim::tcc::set("microphone", state_e::denied);
  platf::request_startup_permissions(false);
  EXPECT_EQ(macsim::tcc::prompt_count("accessibility"), 1);
  EXPECT_EQ(macsim::appkit::opened_settings_panes(),
            (std::vector<std::string>{pane_input, pane_microphone}));
}

TEST_F(permissions, interactive_requests) {
  macsim::tcc::set("accessibility", state_e::denied);
  EXPECT_TRUE(platf::request_permission("input")); // opened the pane
  EXPECT_EQ(remembered("inputPostEventPermissionState"), 1);
  EXPECT_EQ(macsim::tcc::prompt_count("accessibility"), 1);
  EXPECT_EQ(macsim::appkit::opened_settings_panes().back(), pane_input);

  // When System Settings cannot be opened the request reports it.
  macsim::tcc::set("screen", state_e::denied);
  macsim::appkit::set_settings_available(false);
  EXPECT_FALSE(platf::request_permission("input"));
  EXPECT_FALSE(platf::request_permission("screen_recording"));
  macsim::appkit::set_settings_available(true);

  // A declined screen recording is asked again interactively (not at start-up).
  NSUserDefaults::standardUserDefaults().setInteger(1, "screenRecordingPermissionState");
  int before = macsim::tcc::prompt_count("screen");
  EXPECT_TRUE(platf::request_permission("screen_recording"));
  EXPECT_EQ(macsim::tcc::prompt_count("screen"), before + 1);
  // Granted when asked: interactively the pane opens anyway.
  macsim::appkit::reset();
  macsim::tcc::set("screen", state_e::not_determined);
  macsim::tcc::set_prompt_answer("screen", state_e::granted);
  EXPECT_TRUE(platf::request_permission("screen_recording"));
  EXPECT_EQ(remembered("screenRecordingPermissionState"), 2);
  EXPECT_EQ(macsim::appkit::opened_settings_panes(), std::vector<std::string>{pane_screen});

  macsim::tcc::set("microphone", state_e::granted);
  EXPECT_TRUE(platf::request_permission("microphone"));
  macsim::tcc::set("microphone", state_e::restricted);
  macsim::appkit::reset();
  EXPECT_TRUE(platf::request_permission("microphone"));
  EXPECT_EQ(macsim::appkit::opened_settings_panes(), std::vector<std::string>{pane_microphone});

  EXPECT_FALSE(platf::request_permission("camera"));
  EXPECT_FALSE(platf::request_permission(""));
}

TEST_F(permissions, system_audio_request_opens_the_pane_and_starts_the_tap) {
  host_test::log_capture_t log;
  EXPECT_TRUE(platf::request_permission("system_audio"));
  EXPECT_EQ(macsim::appkit::opened_settings_panes(), std::vector<std::string>{pane_screen});
  EXPECT_EQ(macsim::tcc::prompt_count("system_audio"), 1);
  EXPECT_FALSE(log.has("System audio recording permission or tap setup is unavailable"));

  macsim::tcc::set("system_audio", state_e::denied);
  EXPECT_TRUE(platf::request_permission("system_audio"));
  EXPECT_TRUE(
      log.has(warning.severity, "System audio recording permission or tap setup is unavailable"));
}

TEST_F(permissions, startup_system_audio_is_asked_once_per_account_and_only_without_a_sink) {
  config::audio.audio_sink = "fzsink";
  platf::request_startup_system_audio_permission();
  EXPECT_EQ(macsim::tcc::prompt_count("system_audio"), 0);
  EXPECT_FALSE(NSUserDefaults::standardUserDefaults().boolForKey("systemAudioStartupRequested"));

  config::audio.audio_sink.clear();
  platf::request_startup_system_audio_permission();
  platf::request_startup_system_audio_permission();
  EXPECT_EQ(macsim::tcc::prompt_count("system_audio"), 1);
  EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey("systemAudioStartupRequested"));
}

TEST_F(permissions, settings_panes_and_local_network) {
  EXPECT_EQ(platf::permission_settings_url("system_audio"), pane_screen);
  EXPECT_EQ(platf::permission_settings_url("local_network"),
            "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension");
  EXPECT_FALSE(platf::permission_settings_url("camera"));
  EXPECT_FALSE(platf::open_permission_settings("camera"));

  // Before macOS 15 there is no local network pane to open.
  EXPECT_FALSE(platf::open_permission_settings("local_network"));
  EXPECT_FALSE(platf::request_permission("local_network"));
  scoped_env_t v15{"TALLOWFEN_MACSIM_OS_VERSION", "15.1"};
  EXPECT_TRUE(platf::request_permission("local_network"));
  EXPECT_EQ(macsim::appkit::opened_settings_panes().back(),
            "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension");
}

TEST(permission_rules, pure_helpers) {
  EXPECT_EQ(platf::coregraphics_permission_status(true, 0), "granted");
  EXPECT_EQ(platf::coregraphics_permission_status(false, 0), "not_determined");
  EXPECT_EQ(platf::coregraphics_permission_status(false, 1), "denied");
  EXPECT_EQ(platf::coregraphics_permission_status(false, 2), "denied");

  struct action_t {
    bool granted;
    int state;
    bool at_startup;
    bool can_prompt;
    int expected;
  };
  const action_t actions[] = {
      {true, 0, true, true, 0},   {false, 0, true, true, 1},   {false, 0, false, false, 1},
      {false, 1, false, true, 1}, {false, 2, false, true, 1},  {false, 1, true, true, 0},
      {false, 2, true, true, 2},  {false, 1, false, false, 2}, {false, 2, false, false, 2},
  };
  for (auto& a : actions) {
    EXPECT_EQ(platf::permission_request_action(a.granted, a.state, a.at_startup, a.can_prompt),
              a.expected)
        << a.granted << a.state << a.at_startup << a.can_prompt;
  }

  EXPECT_TRUE(platf::should_request_startup_system_audio_permission(false, false));
  EXPECT_FALSE(platf::should_request_startup_system_audio_permission(true, false));
  EXPECT_FALSE(platf::should_request_startup_system_audio_permission(false, true));
  EXPECT_FALSE(platf::supports_local_network_privacy(14));
  EXPECT_TRUE(platf::supports_local_network_privacy(15));

  using p = platf::permission_status_t;
  EXPECT_TRUE(platf::should_request_startup_permission(p{"notifications", "not_determined"}, true));
  EXPECT_FALSE(
      platf::should_request_startup_permission(p{"notifications", "not_determined"}, false));
  EXPECT_FALSE(platf::should_request_startup_permission(p{"notifications", "denied"}, true));
  for (const char* id : {"screen_recording", "input", "microphone"}) {
    EXPECT_TRUE(platf::should_request_startup_permission(p{id, "denied", true}, false)) << id;
    EXPECT_TRUE(platf::should_request_startup_permission(p{id, "not_determined", true}, false));
    EXPECT_FALSE(platf::should_request_startup_permission(p{id, "granted", true}, false));
    EXPECT_FALSE(platf::should_request_startup_permission(p{id, "denied", false}, false));
  }
  EXPECT_FALSE(platf::should_request_startup_permission(p{"system_audio", "on_use", true}, false));
  EXPECT_FALSE(platf::should_request_startup_permission(p{"local_network", "on_use", true}, false));
}
