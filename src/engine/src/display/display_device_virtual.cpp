// The virtual display stage of a stream: decide whether the stream gets a display of its
// own, make or reuse it, wait until the system lists it, and configure it. Any failure
// falls back to the physical display.
#include <algorithm>
#include <thread>

#include "config/config.h"
#include "core/crypto.h"
#include "display/display_device_service.h"
#include "core/logging.h"
#include "core/utility.h"

namespace display_device {
namespace {

using namespace std::chrono_literals;

constexpr auto listing_timeout = 10000ms;

} // namespace

virtual_display::session_request_t
virtual_display_request(const display_device::launch_request_t& session,
                        std::string_view client_identity) {
  virtual_display::session_request_t request;
  request.owner = (session.permissions & 1u) != 0;
  // Hashed: the monitor identity lands in the state file, the registry uuid need not.
  request.client_id = client_identity.empty()
                          ? session.unique_id
                          : util::hex(crypto::hash(client_identity)).to_string();
  request.client_name = session.client_name;
  request.width = session.width;
  request.height = session.height;
  request.fps = session.fps;
  request.hdr = session.hdr_mode;
  return request;
}

SingleDisplayConfiguration virtual_display_configuration(const virtual_display::active_t& active) {
  SingleDisplayConfiguration configuration;
  configuration.device_id = active.device_id;
  configuration.device_prep = active.prep == virtual_display::prep_only_display
                                  ? SingleDisplayConfiguration::DevicePreparation::EnsureOnlyDisplay
                                  : SingleDisplayConfiguration::DevicePreparation::EnsurePrimary;
  configuration.resolution = Resolution{active.shape.mode.width, active.shape.mode.height};
  configuration.refresh_rate = Rational{active.shape.mode.refresh_mhz, 1000};
  configuration.hdr_state = active.shape.mode.hdr ? HdrState::Enabled : HdrState::Disabled;
  return configuration;
}

std::optional<EnumeratedDevice> find_added_device(const EnumeratedDeviceList& before,
                                                  const EnumeratedDeviceList& after,
                                                  const std::string& display_name,
                                                  const virtual_display::monitor_shape_t& shape) {
  if (!display_name.empty()) {
    for (const auto& device : after) {
      if (device.display_name == display_name) {
        return device;
      }
    }
  }

  std::vector<const EnumeratedDevice*> added;
  for (const auto& device : after) {
    const bool known = std::any_of(before.begin(), before.end(), [&](const EnumeratedDevice& old) {
      return old.device_id == device.device_id;
    });
    if (!known) {
      added.push_back(&device);
    }
  }

  const auto serial = virtual_display::edid_serial_number(shape.guid);
  for (const auto* device : added) {
    if (device->edid && device->edid->manufacturer_id == "QVT" &&
        device->edid->serial_number == serial) {
      return *device;
    }
  }
  if (!shape.name.empty()) {
    for (const auto* device : added) {
      if (device->friendly_name.find(shape.name) != std::string::npos) {
        return *device;
      }
    }
  }
  if (added.size() == 1) {
    return *added.front();
  }
  return std::nullopt;
}

namespace detail {

bool configure_virtual_display(const config::video_t& video_config,
                               const display_device::launch_request_t& session,
                               std::string_view client_identity) {
  auto& displays = virtual_display::manager();
  const auto request = virtual_display_request(session, client_identity);
  const auto held = displays.active();

  const auto devices = enumerate_devices();
  const bool display_active =
      std::any_of(devices.begin(), devices.end(), [&](const EnumeratedDevice& device) {
        return device.info && (!held || device.device_id != held->device_id);
      });

  const auto decision =
      virtual_display::decide(video_config.vdisplay.mode, request, display_active);
  TF_LOG(info) << "Virtual display for " << (request.owner ? "owner " : "guest ")
               << request.client_name << ": " << (decision.create ? "wanted" : "not wanted") << " ("
               << decision.reason << ')';

  if (!decision.create) {
    if (held) {
      revert_now_and_release_virtual_display();
    }
    return false;
  }

  if (held && !displays.reusable(decision, request)) {
    revert_now_and_release_virtual_display();
  }

  if (displays.active()) {
    TF_LOG(info) << "Virtual display: reusing the display of the previous session";
  } else {
    const auto before = enumerate_devices();
    auto acquired = displays.acquire(video_config.vdisplay.driver, decision, request);
    if (!acquired) {
      TF_LOG(warning) << "Virtual display: " << acquired.error() << "; using the physical display";
      return false;
    }

    std::optional<EnumeratedDevice> found;
    const auto start = std::chrono::steady_clock::now();
    while (true) {
      found = find_added_device(before, enumerate_devices(), acquired.value().display_name,
                                acquired.value().shape);
      if (found || std::chrono::steady_clock::now() - start >= listing_timeout) {
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    if (!found) {
      displays.set_last_error("Windows did not list the new virtual display in time");
      TF_LOG(warning) << "Virtual display: Windows did not list the new display within "
                      << listing_timeout.count() << " ms; using the physical display";
      displays.release();
      return false;
    }
    displays.set_device(found->device_id, found->display_name);
  }

  const auto configured = displays.active();
  if (!configured) {
    return false;
  }
  configure_display(virtual_display_configuration(*configured));
  return true;
}

} // namespace detail
} // namespace display_device
