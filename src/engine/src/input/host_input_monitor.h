#pragma once
// Noticing the host's own keyboard and mouse, for host input priority. This platform has
// no monitor: supported() is false and start() starts nothing. A platform that has one
// installs it with set_monitor; it must call the callback once per physical keyboard or
// pointer event, ignore the engine's own virtual devices (is_brindlow_virtual_device) and
// stop when its guard is destroyed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/common.h"

namespace host_input_monitor {

using callback_t = std::function<void()>;

class monitor_t {
public:
  virtual ~monitor_t() = default;
  // Starts watching; the callback may come from any thread. Empty when it cannot start.
  virtual std::unique_ptr<platf::deinit_t> start(callback_t callback) = 0;
};

// Installs a monitor (nullptr: none); returns the one it replaces.
std::shared_ptr<monitor_t> set_monitor(std::shared_ptr<monitor_t> monitor);

bool supported();
// An empty guard when there is no monitor or it did not start.
std::unique_ptr<platf::deinit_t> start(callback_t callback);

// The device path names one of the virtual devices the engine itself creates.
bool is_brindlow_virtual_device(std::string_view path);
// The four hexadecimal digits right after the first `marker` in `text`.
std::optional<std::uint16_t> hex_id_after(std::string_view text, std::string_view marker);

} // namespace host_input_monitor
