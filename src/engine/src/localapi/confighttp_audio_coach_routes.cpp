// The audio and coach routes. Every accepted change is applied at once and written back to
// the configuration file one option at a time; a refused body changes nothing.
#include "localapi/confighttp_audio_coach_routes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_source_plan.h"
#include "audio/mic_hub.h"
#include "coach/coach.h"
#include "config/config.h"
#include "localapi/confighttp_live_body.h"

namespace confighttp {

namespace {

constexpr std::size_t max_excluded_apps = 64;
constexpr std::size_t max_mic_device_bytes = 128;

// The audio fields a body asked for, read and checked before any is applied.
struct audio_change_t {
  std::optional<std::string> source;
  std::optional<std::string> app;
  std::optional<std::vector<std::string>> exclude;
  std::optional<bool> owner_mic;
  std::optional<std::string> mic_device;
};

bool valid_source(const std::string& source) {
  return source == "auto" || source == "system" || source == "app" || source == "exclude";
}

bool valid_mic_device(const std::string& device) {
  return device.size() <= max_mic_device_bytes && device.find_first_of("\r\n") == std::string::npos;
}

// The first refusal's message, or nothing; a member of the wrong JSON type throws the
// library's own error.
std::optional<std::string> read_audio_change(const nlohmann::json& body, audio_change_t& change) {
  if (body.contains("source")) {
    change.source = body.at("source").get<std::string>();
    if (!valid_source(*change.source)) {
      return "source must be auto, system, app or exclude";
    }
  }
  if (body.contains("app")) {
    change.app = body.at("app").get<std::string>();
    if (!change.app->empty() && !audio_source::valid_exe(*change.app)) {
      return "app must be an executable file name such as game.exe";
    }
  }
  if (body.contains("exclude")) {
    change.exclude = body.at("exclude").get<std::vector<std::string>>();
    if (change.exclude->size() > max_excluded_apps ||
        !std::all_of(change.exclude->begin(), change.exclude->end(), audio_source::valid_exe)) {
      return "exclude must list executable file names such as discord.exe";
    }
  }
  if (body.contains("owner_mic")) {
    change.owner_mic = body.at("owner_mic").get<bool>();
  }
  if (body.contains("mic_device")) {
    change.mic_device = body.at("mic_device").get<std::string>();
    if (!valid_mic_device(*change.mic_device)) {
      return "mic_device must be part of a playback device name";
    }
  }
  return std::nullopt;
}

void apply_audio_change(const audio_change_t& change) {
  // Each option is set under the record's lock, then written to the file outside it.
  if (change.source) {
    config::update_audio([&](config::audio_t& audio) { audio.audio_source = *change.source; });
    config::persist_config_option("audio_source", *change.source);
  }
  if (change.app) {
    config::update_audio([&](config::audio_t& audio) { audio.audio_source_app = *change.app; });
    config::persist_config_option("audio_source_app", *change.app);
  }
  if (change.exclude) {
    config::update_audio(
        [&](config::audio_t& audio) { audio.audio_exclude_apps = *change.exclude; });
    config::persist_config_option("audio_exclude_apps", audio_source::encode_list(*change.exclude));
  }
  if (change.owner_mic) {
    config::update_audio([&](config::audio_t& audio) { audio.owner_mic = *change.owner_mic; });
    config::persist_config_option("owner_mic", *change.owner_mic ? "enabled" : "disabled");
  }
  if (change.mic_device) {
    config::update_audio([&](config::audio_t& audio) { audio.mic_device = *change.mic_device; });
    config::persist_config_option("mic_device", *change.mic_device);
  }
}

nlohmann::json mic_to_json(const mic_input::status_t& status, const std::string& mic_device) {
  return {
      {"enabled", status.enabled},
      {"supported", status.supported},
      {"rendering", status.rendering},
      {"device", status.device},
      {"record_device", status.record_device},
      {"speaking", status.speaking},
      {"senders", status.senders},
      {"problem", status.problem},
      {"mic_device", mic_device},
  };
}

// A non-negative JSON integer that fits 32 bits; nothing for any other value.
std::optional<std::uint32_t> hold_of(const nlohmann::json& value) {
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    number = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  // A wider number must not wrap onto an accepted hold.
  if (number > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

// The new settings, or the refusal's message.
std::optional<std::string> read_coach_change(const nlohmann::json& body,
                                             coach::settings_t& settings) {
  if (const auto it = body.find("mode"); it != body.end()) {
    const auto mode = it->is_string() ? coach::mode_from_string(it->get<std::string>())
                                      : std::optional<coach::mode_e>{};
    if (!mode) {
      return "mode must be off, point or draw";
    }
    settings.mode = *mode;
  }
  if (const auto it = body.find("host_screen"); it != body.end()) {
    if (!it->is_boolean()) {
      return "host_screen must be a boolean";
    }
    settings.host_screen = it->get<bool>();
  }
  if (const auto it = body.find("ink_hold_ms"); it != body.end()) {
    const auto hold = hold_of(*it);
    if (!hold || !coach::valid_hold(*hold)) {
      return "ink_hold_ms must be 2000, 4000, 8000 or 0";
    }
    settings.ink_hold_ms = *hold;
  }
  return std::nullopt;
}

void persist_coach(const coach::settings_t& settings) {
  config::set_coach_options({coach::to_string(settings.mode), settings.host_screen,
                             static_cast<int>(settings.ink_hold_ms)});
  config::persist_config_option("coach_mode", coach::to_string(settings.mode));
  config::persist_config_option("coach_host_screen", settings.host_screen ? "enabled" : "disabled");
  config::persist_config_option("coach_ink_hold_ms", std::to_string(settings.ink_hold_ms));
}

} // namespace

nlohmann::json tallowfen_audio_to_json() {
  const auto options = config::audio_snapshot();
  auto apps = nlohmann::json::array();
  for (const auto& app : audio_source::current_apps()) {
    apps.push_back({{"exe", app.exe}, {"playing", app.playing}, {"excluded", app.excluded}});
  }
  return {
      {"status", true},
      {"source", options.audio_source},
      {"app", options.audio_source_app},
      {"exclude", options.audio_exclude_apps},
      {"supported", platf::process_loopback_supported()},
      {"now", audio_source::current_plan().label},
      {"apps", std::move(apps)},
      {"mic", mic_to_json(mic_input::hub().status(), options.mic_device)},
  };
}

nlohmann::json tallowfen_coach_to_json() {
  const auto settings = coach::settings();
  const auto status = coach::status();
  return {
      {"mode", coach::to_string(settings.mode)},
      {"host_screen", settings.host_screen},
      {"ink_hold_ms", settings.ink_hold_ms},
      {"host_screen_supported", status.host_screen_supported},
      {"drawing", status.drawing},
      {"marking", status.marking},
  };
}

void getTallowfenAudio(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] { send_response(response, tallowfen_audio_to_json()); });
}

void setTallowfenAudio(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "SetTallowfenAudio", [&](const nlohmann::json& body) {
      if (!body.is_object()) {
        bad_request(response, "Expected an object");
        return;
      }
      audio_change_t change;
      if (const auto refusal = read_audio_change(body, change)) {
        bad_request(response, *refusal);
        return;
      }
      apply_audio_change(change);
      send_response(response, tallowfen_audio_to_json());
    });
  });
}

void getTallowfenCoach(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] { send_response(response, tallowfen_coach_to_json()); });
}

void setTallowfenCoach(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "SetTallowfenCoach", [&](const nlohmann::json& body) {
      if (!body.is_object()) {
        bad_request(response, "Expected an object");
        return;
      }
      auto settings = coach::settings();
      if (const auto refusal = read_coach_change(body, settings)) {
        bad_request(response, *refusal);
        return;
      }
      coach::set_settings(settings);
      persist_coach(settings);
      send_response(response, tallowfen_coach_to_json());
    });
  });
}

void setTallowfenCoachDraw(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    nlohmann::json body;
    try {
      body = nlohmann::json::parse(request->body);
    } catch (const nlohmann::json::exception& e) {
      bad_request(response, e.what());
      return;
    }
    const auto on = live::boolean(body, "on");
    if (!on) {
      bad_request(response, R"(Expected {"on": true|false})");
      return;
    }
    coach::set_host_draw(*on);
    send_response(response, tallowfen_coach_to_json());
  });
}

void clearTallowfenCoach(https_response_t response, https_request_t request) {
  // No body is read, so none is looked at: the checks run one by one rather than through the
  // prologue, which would refuse a deeply nested body.
  if (!authenticate(response, request) ||
      !validate_csrf_token(response, request, get_client_id(request))) {
    return;
  }
  print_req(request);
  coach::clear_all();
  send_response(response, tallowfen_coach_to_json());
}

} // namespace confighttp
