// The display configuration service: owns the display library's objects for the life of
// the engine. Every settings-manager call runs on, or under the lock of, one retry
// scheduler, so applies and reverts never overlap and a failed one is retried on the
// scheduler's thread until it sticks or later work replaces it.
#include "display/display_device.h"
#include "display/display_device_logging.h"

#include <algorithm>
#include <thread>

#include "config/config.h"
#include "display/display_device_service.h"
#include "libdisplaydevice/file_settings_persistence.h"
#include "libdisplaydevice/json.h"
#include "libdisplaydevice/mac_api_layer.h"
#include "libdisplaydevice/mac_display_device.h"
#include "libdisplaydevice/mac_display_power.h"
#include "libdisplaydevice/mac_persistent_state.h"
#include "libdisplaydevice/mac_settings_manager.h"
#include "core/logging.h"
#include "display/virtual_display.h"

namespace display_device {

using namespace std::chrono_literals;
using RevertStatus = SettingsManagerInterface::RevertStatus;

watched_settings_persistence_t::watched_settings_persistence_t(
    std::shared_ptr<SettingsPersistenceInterface> inner, bool has_state)
    : inner_{std::move(inner)}, has_state_{has_state} {}

bool watched_settings_persistence_t::store(const PersistenceBytes& data) {
  const bool stored = inner_->store(data);
  if (stored) {
    has_state_ = !data.empty();
  }
  return stored;
}

std::optional<PersistenceBytes> watched_settings_persistence_t::load() const {
  return inner_->load();
}

bool watched_settings_persistence_t::clear() {
  const bool cleared = inner_->clear();
  if (cleared) {
    has_state_ = false;
  }
  return cleared;
}

bool watched_settings_persistence_t::has_state() const {
  return has_state_;
}

namespace detail {

service_t& service() {
  static service_t instance;
  return instance;
}

std::mutex& configuration_mutex() {
  static std::mutex instance;
  return instance;
}

namespace {

// One revert attempt. A failed revert is only tried again once the set of connected
// displays changes: reverting against the same displays would fail the same way.
struct revert_step_t {
  bool once = false;
  DeviceIdSet last_keys;
  std::shared_ptr<watched_settings_persistence_t> persistence;

  void operator()(SettingsManagerInterface& settings, SchedulerStopToken& stop) {
    if (once) {
      static_cast<void>(settings.revertSettings());
      virtual_display::manager().release();
      stop.requestStop();
      return;
    }

    DeviceIdSet keys;
    for (const auto& device : settings.enumAvailableDevices()) {
      keys.insert(device.device_id + " - " + device.friendly_name);
    }
    if (keys == last_keys) {
      TF_LOG(debug) << "Skipping reverting configuration, because no newly added/removed devices "
                       "were detected since last check. Currently available devices:\n"
                    << toJson(keys, 2);
      return;
    }

    const auto result = settings.revertSettings();
    if (result == RevertStatus::ApiUnavailable) {
      return;
    }
    virtual_display::manager().release();
    if (result != RevertStatus::Ok) {
      TF_LOG(warning) << "Failed to revert display device configuration (will retry once devices "
                         "are added or removed). Enabling all of the available devices:\n"
                      << toJson(keys, 2);
      last_keys = std::move(keys);
      return;
    }
    if (persistence && persistence->has_state()) {
      TF_LOG(info) << "Recovered the available display layout, but settings for an unavailable "
                      "display are still pending. Will retry once devices are added or removed. "
                      "Currently available devices:\n"
                   << toJson(keys, 2);
      last_keys = std::move(keys);
      return;
    }
    stop.requestStop();
  }
};

EnumeratedDeviceList enumerate_unlocked(service_t& svc) {
  return svc.scheduler->run_locked(
      [](SettingsManagerInterface& settings) { return settings.enumAvailableDevices(); });
}

// Waits until the display re-created from the last run is listed, so that the layout it
// belonged to can be restored with it.
void wait_for_recovered_display(service_t& svc, const std::string& device_id) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (true) {
    const auto devices = enumerate_unlocked(svc);
    if (std::any_of(devices.begin(), devices.end(), [&](const EnumeratedDevice& device) {
          return device.device_id == device_id;
        })) {
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      TF_LOG(warning) << "Virtual display: the re-created display was not listed in time; "
                         "restoring the layout without it";
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
}

class deinit_t : public platf::deinit_t {
public:
  ~deinit_t() override {
    auto& svc = service();
    std::lock_guard lock{svc.mutex};
    try {
      revert_configuration_unlocked(revert_option_e::revert_once);
    } catch (const std::exception& e) {
      TF_LOG(fatal) << e.what();
    }
    virtual_display::manager().release();
    svc.scheduler.reset();
  }
};

} // namespace

void revert_configuration_unlocked(revert_option_e option) {
  auto& svc = service();
  if (!svc.scheduler) {
    return;
  }

  SchedulerOptions options{{retry_interval}, SchedulerOptions::Execution::run_now};
  if (option == revert_option_e::revert_after_delay_and_retry && svc.revert_delay.count() > 0) {
    options = {{svc.revert_delay, retry_interval}, SchedulerOptions::Execution::schedule_only};
  }
  svc.scheduler->schedule(
      revert_step_t{option == revert_option_e::revert_once, {}, svc.persistence}, options);
}

void revert_now_and_release_virtual_display() {
  {
    auto& svc = service();
    std::lock_guard lock{svc.mutex};
    if (svc.scheduler) {
      svc.scheduler->run_locked([](SettingsManagerInterface& settings, SchedulerStopToken& stop) {
        static_cast<void>(settings.revertSettings());
        // Drops the pending retry of an earlier apply or revert.
        stop.requestStop();
      });
    }
  }
  virtual_display::manager().release();
}

} // namespace detail

std::unique_ptr<platf::deinit_t> init(const std::filesystem::path& persistence_filepath,
                                      const config::video_t& video_config) {
  return init(persistence_filepath, video_config, steadySchedulerClock());
}

std::unique_ptr<platf::deinit_t> init(const std::filesystem::path& persistence_filepath,
                                      const config::video_t& video_config,
                                      std::shared_ptr<SchedulerClock> clock) {
  logging::setup_libdisplaydevice_logging(config::brindlow.min_log_level);
  auto& svc = detail::service();
  std::lock_guard lock{svc.mutex};
  try {
    if (svc.scheduler) {
      detail::revert_configuration_unlocked(revert_option_e::revert_once);
    }
    svc.revert_delay = video_config.dd.config_revert_delay;
    svc.scheduler.reset();
    svc.persistence.reset();

    auto api = std::make_shared<MacApiLayer>();
    auto device = std::make_shared<MacDisplayDevice>(api);
    auto audio = std::make_shared<brindlow_audio_context_t>();
    auto file = std::make_shared<FileSettingsPersistence>(persistence_filepath);

    const auto stored = file->load();
    auto persistence =
        std::make_shared<watched_settings_persistence_t>(file, stored && !stored->empty());
    svc.persistence = persistence;

    auto state = std::make_unique<MacPersistentState>(persistence, false);
    auto settings = std::make_unique<MacSettingsManager>(std::move(device), std::move(audio),
                                                         std::move(state), MacWorkarounds{});
    svc.scheduler = std::make_unique<RetryScheduler<SettingsManagerInterface>>(std::move(settings),
                                                                               std::move(clock));

    TF_LOG(info) << "Currently available display devices:\n"
                 << toJson(detail::enumerate_unlocked(svc), 2);

    auto& virtual_displays = virtual_display::manager();
    virtual_displays.set_state_file(persistence_filepath.parent_path() / "virtual_display.state");
    if (virtual_displays.recover()) {
      if (const auto held = virtual_displays.active(); held && !held->device_id.empty()) {
        detail::wait_for_recovered_display(svc, held->device_id);
      }
    }

    // Restores whatever a previous run left applied.
    detail::revert_configuration_unlocked(revert_option_e::revert_now_and_retry);
  } catch (const std::exception& e) {
    // A display service that cannot start must not take the engine down with it.
    TF_LOG(error) << "Display device configuration is unavailable: " << e.what();
    svc.scheduler.reset();
  }
  return std::make_unique<detail::deinit_t>();
}

void revert_configuration() {
  auto& svc = detail::service();
  std::lock_guard lock{svc.mutex};
  detail::revert_configuration_unlocked(revert_option_e::revert_after_delay_and_retry);
}

bool reset_persistence() {
  auto& svc = detail::service();
  std::lock_guard lock{svc.mutex};
  if (!svc.scheduler) {
    return true;
  }
  return svc.scheduler->run_locked(
      [](SettingsManagerInterface& settings, SchedulerStopToken& stop) {
        // Whatever was pending would restore the state being forgotten.
        stop.requestStop();
        return settings.resetPersistence();
      });
}

EnumeratedDeviceList enumerate_devices() {
  auto& svc = detail::service();
  std::lock_guard lock{svc.mutex};
  if (!svc.scheduler) {
    return {};
  }
  return detail::enumerate_unlocked(svc);
}

std::string map_output_name(const std::string& output_name) {
  auto& svc = detail::service();
  std::lock_guard lock{svc.mutex};
  if (!svc.scheduler) {
    return output_name;
  }
  auto display_name = svc.scheduler->run_locked(
      [&](SettingsManagerInterface& settings) { return settings.getDisplayName(output_name); });
  const bool plain_number =
      !output_name.empty() && std::all_of(output_name.begin(), output_name.end(),
                                          [](char c) { return c >= '0' && c <= '9'; });
  if (display_name.empty() && plain_number) {
    return output_name;
  }
  return display_name;
}

bool wake_display(const std::string& display, std::chrono::milliseconds timeout) {
  MacDisplayPower power{std::make_shared<MacApiLayer>()};
  return power.wakeDisplay(display, timeout);
}

std::unique_ptr<DisplayPowerGuardInterface> keep_display_awake(const std::string& reason) {
  MacDisplayPower power{std::make_shared<MacApiLayer>()};
  return power.keepDisplayAwake(reason);
}

} // namespace display_device
