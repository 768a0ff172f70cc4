#pragma once
// The engine's display configuration service: prepares the host's display for each stream,
// restores it afterwards (and after a crash, at the next start), and gives streams a
// virtual display where one is wanted and a driver exists. Nothing here stops a stream:
// every failure is logged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "libdisplaydevice/display_power_interface.h"
#include "libdisplaydevice/types.h"
#include "platform/common.h"
#include "display/virtual_display.h"

namespace config {
struct video_t;
}
namespace display_device {

class SchedulerClock;

// What one stream asks of the display: filled by the host service from the launch request,
// so the display service needs nothing of the streaming session.
struct launch_request_t {
  std::string unique_id;   // the client's unique id from the launch
  int width = 0;           // the client's mode; 0 or less means "not given"
  int height = 0;
  int fps = 0;
  bool hdr_mode = false;
  bool sops = false;       // the client lets the host change the display mode
  std::string client_name;
  std::uint32_t permissions = 0;
};

// Builds the display objects, recovers what a previous run left, and returns the guard
// whose destruction reverts once more. Always returns a guard.
[[nodiscard]] std::unique_ptr<platf::deinit_t>
init(const std::filesystem::path& persistence_filepath, const config::video_t& video_config);
// As above, with the clock the revert delay and the retries are measured on.
[[nodiscard]] std::unique_ptr<platf::deinit_t>
init(const std::filesystem::path& persistence_filepath, const config::video_t& video_config,
     std::shared_ptr<SchedulerClock> clock);

// Schedules the revert after the configured delay, retrying until it sticks.
void revert_configuration();
// Forgets the persisted display state. True when there is no service.
bool reset_persistence();
// Empty when there is no service.
EnumeratedDeviceList enumerate_devices();
// The capture display for a configured output name.
std::string map_output_name(const std::string& output_name);
bool wake_display(const std::string& display, std::chrono::milliseconds timeout);
// The hold lasts while the guard lives; null when none could be made.
std::unique_ptr<DisplayPowerGuardInterface> keep_display_awake(const std::string& reason);

// The stream's display: a virtual display where one is wanted and can be had, else the
// physical display configured from the options and the client's mode. The identity text is
// the client's registry uuid (see virtual_display_request).
void configure_display(const config::video_t& video_config,
                       const launch_request_t& session,
                       std::string_view client_identity = {});
// Schedules the application of one configuration; the first attempt runs before it returns.
void configure_display(const SingleDisplayConfiguration& configuration);

struct failed_to_parse_tag_t {};
struct configuration_disabled_tag_t {};
using parsed_configuration_t =
    std::variant<failed_to_parse_tag_t, configuration_disabled_tag_t, SingleDisplayConfiguration>;

parsed_configuration_t parse_configuration(const config::video_t& video_config,
                                           const launch_request_t& session);

// The virtual display stage's view of a stream. The identity text is the client's registry
// uuid; empty falls back to the request's unique id.
virtual_display::session_request_t
virtual_display_request(const launch_request_t& session,
                        std::string_view client_identity = {});
SingleDisplayConfiguration virtual_display_configuration(const virtual_display::active_t& active);
// Which display of `after` is the virtual display that appeared since `before`.
std::optional<EnumeratedDevice> find_added_device(const EnumeratedDeviceList& before,
                                                  const EnumeratedDeviceList& after,
                                                  const std::string& display_name,
                                                  const virtual_display::monitor_shape_t& shape);

} // namespace display_device
