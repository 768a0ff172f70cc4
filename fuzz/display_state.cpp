// The persisted display state and the display records read back from text, and EDID
// blocks as monitors report them. Whatever is accepted must write back to the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libdisplaydevice/json.h"
#include "libdisplaydevice/logging.h"
#include "libdisplaydevice/types.h"

namespace {
template <typename T> void roundTrip(const std::string& text) {
  T value{};
  if (!display_device::fromJson(text, value)) {
    return;
  }
  bool written = false;
  const auto again = display_device::toJson(value, 2, &written);
  if (!written) {
    return; // e.g. a text that is not valid UTF-8
  }
  T reread{};
  if (!display_device::fromJson(again, reread) || !(reread == value)) {
    __builtin_trap();
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    display_device::Logger::get().setLogLevel(display_device::Logger::LogLevel::fatal);
    return true;
  }();
  (void)quiet;

  const std::string text{reinterpret_cast<const char*>(data), size};
  roundTrip<display_device::MacSingleDisplayConfigState>(text);
  roundTrip<display_device::SingleDisplayConfiguration>(text);
  roundTrip<display_device::EnumeratedDeviceList>(text);

  std::vector<std::byte> edid(size);
  for (std::size_t i = 0; i < size; ++i) {
    edid[i] = std::byte{data[i]};
  }
  (void)display_device::EdidData::parse(edid);
  return 0;
}
