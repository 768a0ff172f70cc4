#include "input/host_input_monitor.h"

#include <mutex>
#include <string>
#include <utility>

#include "core/utility.h"

namespace host_input_monitor {

namespace {

// The engine's virtual devices carry this vendor id and product ids 1 to 6.
constexpr std::uint16_t engine_vendor_id = 0x1209;
constexpr std::uint16_t engine_product_first = 1;
constexpr std::uint16_t engine_product_last = 6;

struct installed_t {
  std::mutex lock;
  std::shared_ptr<monitor_t> monitor;
};

installed_t& installed() {
  static installed_t instance;
  return instance;
}

std::shared_ptr<monitor_t> current() {
  auto& i = installed();
  std::lock_guard lg{i.lock};
  return i.monitor;
}

} // namespace

std::shared_ptr<monitor_t> set_monitor(std::shared_ptr<monitor_t> monitor) {
  auto& i = installed();
  std::lock_guard lg{i.lock};
  return std::exchange(i.monitor, std::move(monitor));
}

bool supported() {
  return current() != nullptr;
}

std::unique_ptr<platf::deinit_t> start(callback_t callback) {
  const auto monitor = current();
  if (!monitor) {
    return nullptr;
  }
  return monitor->start(std::move(callback));
}

std::optional<std::uint16_t> hex_id_after(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos || text.size() - at - marker.size() < 4) {
    return std::nullopt;
  }
  std::uint16_t value = 0;
  for (const char c : text.substr(at + marker.size(), 4)) {
    const int digit = util::strict_hex_digit(c);
    if (digit < 0) {
      return std::nullopt;
    }
    value = static_cast<std::uint16_t>(value << 4 | digit);
  }
  return value;
}

bool is_brindlow_virtual_device(std::string_view path) {
  std::string upper{path};
  for (auto& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  const auto vendor = hex_id_after(upper, "VID_");
  const auto product = hex_id_after(upper, "PID_");
  return vendor && product && *vendor == engine_vendor_id && *product >= engine_product_first &&
         *product <= engine_product_last;
}

} // namespace host_input_monitor
