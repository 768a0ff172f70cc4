// The desktop app's reading of the events socket's frames on arbitrary text: every frame gives
// one outcome without failing, and what reads as an event reads the same once more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/events.h"

namespace {

void check(bool ok)
{
  if (!ok) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view text{reinterpret_cast<const char*>(data), size};
  const auto frame = cloud::decode_event_frame(text);
  const auto event = cloud::read_event(text);
  // An event that reads is an Event outcome or one of the three that carry their own values.
  check(!event || !std::holds_alternative<cloud::frame::Unknown>(frame));
  if (const auto* linked = std::get_if<cloud::frame::DeviceLinked>(&frame)) {
    check(!linked->name.empty());
  }
  if (event) {
    if (const auto* focus = std::get_if<cloud::event::SquadFocus>(&*event)) {
      const auto again = cloud::read_event(cloud::event_json(*focus));
      check(again && std::get<cloud::event::SquadFocus>(*again).focus == focus->focus);
    }
    if (const auto* squad = std::get_if<cloud::event::SquadChanged>(&*event)) {
      const auto again = cloud::read_event(cloud::event_json(*squad));
      check(again && std::get<cloud::event::SquadChanged>(*again).id == squad->id);
    }
  }
  return 0;
}
