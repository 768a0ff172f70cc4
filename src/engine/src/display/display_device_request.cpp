// A stream's display request: the display-device options and the client's mode turned
// into one configuration of one display, then applied on the service's scheduler.
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "display/display_device_service.h"
#include "libdisplaydevice/json.h"
#include "libdisplaydevice/mode_string_parsers.h"
#include "core/logging.h"

namespace display_device {
namespace {

using dd_t = config::video_t::dd_t;
using ApplyStatus = SettingsManagerInterface::ApplyStatus;
using Prep = SingleDisplayConfiguration::DevicePreparation;

constexpr const char* no_sops_auto_resolution =
    "Brindlow is configured to change resolution automatically, but the \"Optimize game "
    "settings\" is not set in the client! Resolution will not be changed.";
constexpr const char* no_sops_manual_resolution =
    "Brindlow is configured to change resolution manually, but the \"Optimize game settings\" "
    "is not set in the client! Resolution will not be changed.";

const char* apply_status_name(ApplyStatus status) {
  switch (status) {
  case ApplyStatus::DevicePrepFailed:
    return "DevicePrepFailed";
  case ApplyStatus::PrimaryDevicePrepFailed:
    return "PrimaryDevicePrepFailed";
  case ApplyStatus::DisplayModePrepFailed:
    return "DisplayModePrepFailed";
  case ApplyStatus::HdrStatePrepFailed:
    return "HdrStatePrepFailed";
  case ApplyStatus::PersistenceSaveFailed:
    return "PersistenceSaveFailed";
  default:
    return "Unknown";
  }
}

// Which fields of a remapping entry a list uses.
struct remapping_fields_t {
  bool resolution;
  bool refresh_rate;
};

std::string describe(const dd_t::mode_remapping_entry_t& entry, remapping_fields_t fields) {
  std::vector<std::string> lines;
  if (fields.resolution) {
    lines.push_back("  - requested resolution: " + entry.requested_resolution);
  }
  if (fields.refresh_rate) {
    lines.push_back("  - requested FPS: " + entry.requested_fps);
  }
  if (fields.resolution) {
    lines.push_back("  - final resolution: " + entry.final_resolution);
  }
  if (fields.refresh_rate) {
    lines.push_back("  - final refresh rate: " + entry.final_refresh_rate);
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += (i == 0 ? "" : "\n") + lines[i];
  }
  return text;
}

// Rewrites the requested mode by the first matching entry. False when an entry is unusable.
bool remap_display_mode_if_needed(const config::video_t& video_config,
                                  const display_device::launch_request_t& session,
                                  SingleDisplayConfiguration& configuration) {
  const bool resolution_auto =
      video_config.dd.resolution_option == dd_t::resolution_option_e::automatic;
  const bool refresh_auto =
      video_config.dd.refresh_rate_option == dd_t::refresh_rate_option_e::automatic;
  const auto& remapping = video_config.dd.mode_remapping;

  const std::vector<dd_t::mode_remapping_entry_t>* entries = nullptr;
  remapping_fields_t fields{};
  if (resolution_auto && refresh_auto) {
    entries = &remapping.mixed;
    fields = {true, true};
  } else if (resolution_auto) {
    entries = &remapping.resolution_only;
    fields = {true, false};
  } else if (refresh_auto) {
    entries = &remapping.refresh_rate_only;
    fields = {false, true};
  } else {
    return true;
  }

  if (entries->empty()) {
    TF_LOG(debug) << "No values are available for display mode remapping.";
    return true;
  }
  TF_LOG(debug) << "Trying to remap display modes...";

  for (const auto& entry : *entries) {
    const auto description = describe(entry, fields);
    std::optional<Resolution> requested_resolution;
    std::optional<Resolution> final_resolution;
    std::optional<DoubleOrRational> requested_fps;
    std::optional<DoubleOrRational> final_refresh_rate;
    bool parsed = true;
    if (fields.resolution) {
      parsed = parsed && parse_resolution_string(entry.requested_resolution, requested_resolution);
      parsed = parsed && parse_resolution_string(entry.final_resolution, final_resolution);
    }
    if (fields.refresh_rate) {
      parsed = parsed && parse_refresh_rate_string(entry.requested_fps, requested_fps, false);
      parsed =
          parsed && parse_refresh_rate_string(entry.final_refresh_rate, final_refresh_rate, true);
    }
    if (!parsed) {
      TF_LOG(error) << "Failed to parse remapping entry from:\n" << description;
      return false;
    }
    if (!final_resolution && !final_refresh_rate) {
      TF_LOG(error) << "At least one final value must be set for remapping display modes! Entry:\n"
                    << description;
      return false;
    }
    if (!session.sops && (requested_resolution || final_resolution)) {
      TF_LOG(warning) << "Skipping remapping entry, because the \"Optimize game settings\" is not "
                         "set in the client! Entry:\n"
                      << description;
      continue;
    }
    if (requested_resolution &&
        (!configuration.resolution || *configuration.resolution != *requested_resolution)) {
      TF_LOG(verbose) << "Skipping remapping because requested resolutions do not match! Entry:\n"
                      << description;
      continue;
    }
    if (requested_fps &&
        (!configuration.refresh_rate || *configuration.refresh_rate != *requested_fps)) {
      TF_LOG(verbose) << "Skipping remapping because requested FPS do not match! Entry:\n"
                      << description;
      continue;
    }

    TF_LOG(info) << "Remapping requested display mode. Entry:\n" << description;
    if (final_resolution) {
      configuration.resolution = final_resolution;
    }
    if (final_refresh_rate) {
      configuration.refresh_rate = final_refresh_rate;
    }
    break;
  }
  return true;
}

// One attempt at applying; retried on the scheduler's thread while the API is away.
struct apply_step_t {
  SingleDisplayConfiguration configuration;

  void operator()(SettingsManagerInterface& settings, SchedulerStopToken& stop) const {
    const auto result = settings.applySettings(configuration);
    if (result == ApplyStatus::ApiUnavailable) {
      TF_LOG(warning) << "Display device configuration API is temporarily unavailable. Will retry.";
      return;
    }
    if (result == ApplyStatus::Ok) {
      TF_LOG(info) << "Display device configuration applied successfully.";
    } else {
      TF_LOG(error) << "Display device configuration failed with result: "
                    << apply_status_name(result);
    }
    stop.requestStop();
  }
};

} // namespace

parsed_configuration_t parse_configuration(const config::video_t& video_config,
                                           const display_device::launch_request_t& session) {
  const auto& dd = video_config.dd;
  const int option = static_cast<int>(dd.configuration_option);
  if (option < 1 || option > 4) {
    return configuration_disabled_tag_t{};
  }

  SingleDisplayConfiguration configuration;
  configuration.device_id = video_config.output_name;
  configuration.device_prep = static_cast<Prep>(option - 1);

  if (dd.hdr_option == dd_t::hdr_option_e::automatic) {
    TF_LOG(info) << "Ignoring HDR display device request on macOS because macOS HDR changes are "
                    "not supported by libvantorel.";
  }
  if (configuration.device_prep != Prep::VerifyOnly) {
    TF_LOG(warning) << "macOS libvantorel currently supports only VerifyOnly display preparation. "
                       "The requested preparation mode will fail.";
  }

  switch (dd.resolution_option) {
  case dd_t::resolution_option_e::manual:
    if (!session.sops) {
      TF_LOG(warning) << no_sops_manual_resolution;
      break;
    }
    if (!parse_resolution_string(dd.manual_resolution, configuration.resolution)) {
      TF_LOG(error) << "Failed to parse manual resolution string!";
      return failed_to_parse_tag_t{};
    }
    if (!configuration.resolution) {
      TF_LOG(error) << "Manual resolution must be specified!";
      return failed_to_parse_tag_t{};
    }
    break;
  case dd_t::resolution_option_e::automatic:
    if (!session.sops) {
      TF_LOG(warning) << no_sops_auto_resolution;
      break;
    }
    if (session.width < 0 || session.height < 0) {
      TF_LOG(error) << "Resolution provided by client session config is invalid: " << session.width
                    << 'x' << session.height;
      return failed_to_parse_tag_t{};
    }
    if (session.width == 0 || session.height == 0) {
      // A client that names no mode sends 0x0: that asks for nothing, not for a 0x0 mode.
      TF_LOG(debug) << "The client gave no resolution; the resolution is left alone.";
      break;
    }
    configuration.resolution = Resolution{static_cast<std::uint32_t>(session.width),
                                          static_cast<std::uint32_t>(session.height)};
    break;
  default:
    break;
  }

  switch (dd.refresh_rate_option) {
  case dd_t::refresh_rate_option_e::manual:
    if (!parse_refresh_rate_string(dd.manual_refresh_rate, configuration.refresh_rate, true)) {
      TF_LOG(error) << "Failed to parse manual refresh rate string!";
      return failed_to_parse_tag_t{};
    }
    if (!configuration.refresh_rate) {
      TF_LOG(error) << "Manual refresh rate must be specified!";
      return failed_to_parse_tag_t{};
    }
    break;
  case dd_t::refresh_rate_option_e::automatic:
    if (session.fps < 0) {
      TF_LOG(error) << "FPS value provided by client session config is invalid: " << session.fps;
      return failed_to_parse_tag_t{};
    }
    if (session.fps == 0) {
      TF_LOG(debug) << "The client gave no frame rate; the refresh rate is left alone.";
      break;
    }
    configuration.refresh_rate = Rational{static_cast<std::uint32_t>(session.fps), 1};
    break;
  default:
    break;
  }

  if (!remap_display_mode_if_needed(video_config, session, configuration)) {
    return failed_to_parse_tag_t{};
  }
  return configuration;
}

void configure_display(const SingleDisplayConfiguration& configuration) {
  auto& svc = detail::service();
  std::lock_guard lock{svc.mutex};
  if (!svc.scheduler) {
    return;
  }
  TF_LOG(info) << "Scheduling display device configuration:\n" << toJson(configuration, 2);
  svc.scheduler->schedule(apply_step_t{configuration},
                          {{detail::retry_interval}, SchedulerOptions::Execution::run_now});
}

void configure_display(const config::video_t& video_config,
                       const display_device::launch_request_t& session,
                       std::string_view client_identity) {
  {
    std::lock_guard configuration_lock{detail::configuration_mutex()};
    bool available = false;
    {
      auto& svc = detail::service();
      std::lock_guard lock{svc.mutex};
      available = svc.scheduler != nullptr;
    }
    if (available && detail::configure_virtual_display(video_config, session, client_identity)) {
      return;
    }
  }

  // A client that may not launch apps never changes the host's displays.
  if ((session.permissions & 1u) == 0) {
    return;
  }

  auto parsed = parse_configuration(video_config, session);
  if (std::holds_alternative<configuration_disabled_tag_t>(parsed)) {
    TF_LOG(info) << "Display device configuration is disabled. Reverting any active display "
                    "device configuration.";
    auto& svc = detail::service();
    std::lock_guard lock{svc.mutex};
    detail::revert_configuration_unlocked(revert_option_e::revert_after_delay_and_retry);
  } else if (auto* configuration = std::get_if<SingleDisplayConfiguration>(&parsed)) {
    configure_display(*configuration);
  } else {
    TF_LOG(error)
        << "Failed to parse display device configuration. Display settings will not be changed.";
  }
}

} // namespace display_device
