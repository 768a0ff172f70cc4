// The privacy permissions the engine needs: their statuses, asking for them, and which ones
// are asked for at start-up.
#include <chrono>
#include <future>
#include <memory>

#include "AVFoundation/AVFoundation.h"
#include "AppKit/AppKit.h"
#include "CoreGraphics/CoreGraphics.h"
#include "Foundation/Foundation.h"
#include "UserNotifications/UserNotifications.h"
#include "audio/audio.h"
#include "config/config.h"
#include "core/logging.h"
#include "system/host.h"

using namespace std::literals;

namespace platf {
namespace {

// Remembered states in the user defaults: 0 or absent = never asked, 1 = asked and not
// seen granted since, 2 = seen granted.
constexpr const char* screen_state_key = "screenRecordingPermissionState";
constexpr const char* input_state_key = "inputPostEventPermissionState";
constexpr const char* system_audio_requested_key = "systemAudioStartupRequested";

constexpr int state_asked = 1;
constexpr int state_seen_granted = 2;

constexpr auto notification_answer_timeout = 2s;

int remembered(const char* key) {
  return static_cast<int>(NSUserDefaults::standardUserDefaults().integerForKey(key));
}

void remember(const char* key, int state) {
  auto& defaults = NSUserDefaults::standardUserDefaults();
  // Statuses are polled every two seconds while permissions are missing: write only changes.
  if (defaults.integerForKey(key) != state) {
    defaults.setInteger(state, key);
  }
}

long os_major_version() {
  return static_cast<long>(NSProcessInfo::processInfo().operatingSystemVersion().majorVersion);
}

bool screen_capture_preflight() {
  auto version = NSProcessInfo::processInfo().operatingSystemVersion();
  // Screen capture needs no permission before 10.15.
  if (version.majorVersion < 10 || (version.majorVersion == 10 && version.minorVersion < 15)) {
    return true;
  }
  return CGPreflightScreenCaptureAccess();
}

std::string coregraphics_status(bool granted, const char* key) {
  if (granted) {
    remember(key, state_seen_granted);
  }
  return coregraphics_permission_status(granted, remembered(key));
}

std::string microphone_status() {
  switch (AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeAudio)) {
  case AVAuthorizationStatusAuthorized:
    return "granted";
  case AVAuthorizationStatusRestricted:
  case AVAuthorizationStatusDenied:
    return "denied";
  case AVAuthorizationStatusNotDetermined:
    return "not_determined";
  }
  return "unknown";
}

bool has_bundle_identifier() {
  return NSBundle::mainBundle().bundleIdentifier().has_value();
}

std::string notification_status() {
  if (!has_bundle_identifier()) {
    return "unknown";
  }
  // The center answers on a queue of its own; the promise outlives a late answer.
  auto answer = std::make_shared<std::promise<long>>();
  auto future = answer->get_future();
  UNUserNotificationCenter::currentNotificationCenter()
      .getNotificationSettingsWithCompletionHandler(
          [answer](const UNNotificationSettings& settings) {
            answer->set_value(settings.authorizationStatus);
          });
  if (future.wait_for(notification_answer_timeout) != std::future_status::ready) {
    return "unknown";
  }
  long status;
  try {
    status = future.get();
  } catch (const std::future_error&) {
    return "unknown"; // the center dropped the request without answering
  }
  switch (status) {
  case UNAuthorizationStatusAuthorized:
  case UNAuthorizationStatusProvisional:
    return "granted";
  case UNAuthorizationStatusDenied:
    return "denied";
  case UNAuthorizationStatusNotDetermined:
    return "not_determined";
  default:
    return "unknown";
  }
}

bool input_required() {
  return config::input.keyboard || config::input.mouse;
}

bool audio_sink_set() {
  return !config::audio.audio_sink.empty();
}

// The screen recording request; at start-up it never prompts a user who was asked before.
bool request_screen_recording(bool at_startup) {
  bool granted = screen_capture_preflight();
  int state = remembered(screen_state_key);
  switch (permission_request_action(granted, state, at_startup, true)) {
  case 0:
    if (granted) {
      remember(screen_state_key, state_seen_granted);
      return true;
    }
    return false; // asked before and declined: leave the user alone at start-up
  case 1:
    remember(screen_state_key, state_asked);
    if (CGRequestScreenCaptureAccess()) {
      remember(screen_state_key, state_seen_granted);
      if (!at_startup) {
        open_permission_settings("screen_recording");
      }
      return true;
    }
    return open_permission_settings("screen_recording");
  default:
    // Granted once and now missing: the system no longer prompts, only the pane helps.
    remember(screen_state_key, state_asked);
    return open_permission_settings("screen_recording");
  }
}

void request_input_at_startup() {
  bool granted = CGPreflightPostEventAccess();
  int state = remembered(input_state_key);
  switch (permission_request_action(granted, state, true, true)) {
  case 0:
    if (granted) {
      remember(input_state_key, state_seen_granted);
    }
    return;
  case 1:
    remember(input_state_key, state_asked);
    if (CGRequestPostEventAccess()) {
      remember(input_state_key, state_seen_granted);
    } else {
      open_permission_settings("input");
    }
    return;
  default:
    remember(input_state_key, state_asked);
    open_permission_settings("input");
    return;
  }
}

bool request_input() {
  if (CGPreflightPostEventAccess()) {
    remember(input_state_key, state_seen_granted);
    return true;
  }
  remember(input_state_key, state_asked);
  if (CGRequestPostEventAccess()) {
    remember(input_state_key, state_seen_granted);
    open_permission_settings("input");
    return true;
  }
  return open_permission_settings("input");
}

bool request_microphone() {
  switch (AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeAudio)) {
  case AVAuthorizationStatusAuthorized:
    return true;
  case AVAuthorizationStatusNotDetermined:
    // The answer arrives later; the status list shows it then.
    AVCaptureDevice::requestAccessForMediaType(AVMediaTypeAudio, [](bool) {});
    return true;
  default:
    return open_permission_settings("microphone");
  }
}

void start_system_audio_tap_once() {
  if (!request_system_audio_permission()) {
    TF_LOG(warning) << "System audio recording permission or tap setup is unavailable";
  }
}

bool request_system_audio() {
  bool opened = open_permission_settings("system_audio");
  start_system_audio_tap_once();
  return opened;
}

bool request_notifications() {
  if (!has_bundle_identifier()) {
    return false;
  }
  if (notification_status() == "denied") {
    return open_permission_settings("notifications");
  }
  UNUserNotificationCenter::currentNotificationCenter().requestAuthorizationWithOptions(
      UNAuthorizationOptionAlert | UNAuthorizationOptionSound, [](bool) {});
  return true;
}

} // namespace

std::string coregraphics_permission_status(bool granted, int remembered_state) {
  if (granted) {
    return "granted";
  }
  return remembered_state < state_asked ? "not_determined" : "denied";
}

int permission_request_action(bool granted, int remembered_state, bool at_startup,
                              bool can_prompt) {
  if (granted) {
    return 0;
  }
  if (remembered_state < state_asked) {
    return 1;
  }
  if (can_prompt && !at_startup) {
    return 1;
  }
  if (at_startup && remembered_state != state_seen_granted) {
    return 0;
  }
  return 2;
}

bool should_request_startup_system_audio_permission(bool already_requested, bool audio_sink_set) {
  return !already_requested && !audio_sink_set;
}

bool supports_local_network_privacy(long major_version) {
  return major_version > 14;
}

std::vector<permission_status_t> get_permission_statuses() {
  std::vector<permission_status_t> list;
  list.push_back({"screen_recording",
                  coregraphics_status(screen_capture_preflight(), screen_state_key), true, true,
                  true});
  list.push_back({"input", coregraphics_status(CGPreflightPostEventAccess(), input_state_key),
                  input_required(), true, true});
  list.push_back({"microphone", microphone_status(), audio_sink_set(), true, true});
  list.push_back({"system_audio", "on_use", !audio_sink_set(), false, true});
  if (supports_local_network_privacy(os_major_version())) {
    list.push_back({"local_network", "on_use", true, false, true});
  }
  list.push_back({"notifications", notification_status(), false, true, true});
  return list;
}

bool required_permissions_granted(const std::vector<permission_status_t>& statuses) {
  for (auto& entry : statuses) {
    if (entry.required && entry.verifiable && entry.status != "granted") {
      return false;
    }
  }
  return true;
}

std::optional<std::string> permission_settings_url(std::string_view id) {
  constexpr std::string_view security = "x-apple.systempreferences:com.apple.preference.security?";
  if (id == "screen_recording" || id == "system_audio") {
    return std::string{security} + "Privacy_ScreenCapture";
  }
  if (id == "input") {
    return std::string{security} + "Privacy_Accessibility";
  }
  if (id == "microphone") {
    return std::string{security} + "Privacy_Microphone";
  }
  if (id == "local_network") {
    return "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension";
  }
  if (id == "notifications") {
    return "x-apple.systempreferences:com.apple.preference.notifications";
  }
  return std::nullopt;
}

bool open_permission_settings(std::string_view id) {
  auto url = permission_settings_url(id);
  if (!url) {
    return false;
  }
  if (id == "local_network" && !supports_local_network_privacy(os_major_version())) {
    return false;
  }
  return NSWorkspace::sharedWorkspace().openURL(*url);
}

bool request_permission(std::string_view id) {
  if (id == "screen_recording") {
    return request_screen_recording(false);
  }
  if (id == "input") {
    return request_input();
  }
  if (id == "microphone") {
    return request_microphone();
  }
  if (id == "system_audio") {
    return request_system_audio();
  }
  if (id == "notifications") {
    return request_notifications();
  }
  if (id == "local_network") {
    return open_permission_settings("local_network");
  }
  return false;
}

bool should_request_startup_permission(const permission_status_t& status,
                                       bool include_notifications) {
  if (status.id == "notifications") {
    return include_notifications && status.status == "not_determined";
  }
  if (!status.required) {
    return false;
  }
  if (status.id == "screen_recording" || status.id == "input" || status.id == "microphone") {
    return status.status == "not_determined" || status.status == "denied";
  }
  return false;
}

void request_startup_permissions(bool include_notifications) {
  for (auto& status : get_permission_statuses()) {
    if (!should_request_startup_permission(status, include_notifications)) {
      continue;
    }
    if (status.id == "screen_recording") {
      request_screen_recording(true);
    } else if (status.id == "input") {
      request_input_at_startup();
    } else {
      request_permission(status.id);
    }
  }
}

void request_startup_system_audio_permission() {
  auto& defaults = NSUserDefaults::standardUserDefaults();
  if (!should_request_startup_system_audio_permission(
          defaults.boolForKey(system_audio_requested_key), audio_sink_set())) {
    return;
  }
  defaults.setBool(true, system_audio_requested_key);
  start_system_audio_tap_once();
}

} // namespace platf
