// The second player's readers of what the host sends on the control stream: the envelope
// opener (and the player's own envelope, which must open again), the sorting of plain
// messages with the host's requests, HDR and termination, and the extension session with its
// budget, timing, clock and coach parsers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "gs_session/control_envelope.h"
#include "gs_session/control_messages.h"
#include "gs_session/control_table.h"
#include "gs_session/tallowfen.h"

using namespace gs_session;

namespace {

class null_sink_t final : public tallowfen::TallowfenSink {
public:
  void coach_roster(const tallowfen::CoachRoster& r) override {
    if (r.entries.size() > 32) {
      std::abort();
    }
  }
  void coach_pointers(const tallowfen::CoachPointers& p) override {
    if (p.pointers.empty() || p.pointers.size() > 16) {
      std::abort();
    }
  }
  void coach_ink(const tallowfen::CoachInkRelay& i) override {
    if (i.points.size() > 32) {
      std::abort();
    }
  }
  void coach_clear(const tallowfen::CoachClear&) override {}
  void message(std::uint16_t, std::span<const std::uint8_t>) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) {
    return 0;
  }
  const std::span<const std::uint8_t> rest{data + 1, size - 1};
  crypto::Key key{};
  key.fill(0x24);
  static const auto engine = control::MessageTable::choose(
      config::extract_version_quad_from_string("7.1.431.-1"));
  static const auto older = control::MessageTable::choose(
      config::extract_version_quad_from_string("4.0.0.0"));

  switch (data[0] % 4) {
  case 0:
    (void)control::decrypt_control_message_to_v1(rest, key, data[0] & 0x10);
    break;
  case 1: {
    if (rest.size() < 2 || rest.size() > 0xFFFF - 28) {
      break;
    }
    const std::uint16_t type = static_cast<std::uint16_t>(rest[0] | (rest[1] << 8));
    const auto sealed =
        control::encrypt_control_message(9, type, rest.subspan(2), key, 1,
                                         control::Direction::Host);
    const auto opened = sealed ? control::decrypt_control_message_to_v1(*sealed, key, 1)
                               : std::nullopt;
    if (!opened || !std::equal(opened->begin(), opened->end(), rest.begin(), rest.end())) {
      std::abort(); // what is sealed opens unchanged
    }
    break;
  }
  case 2:
    if (rest.size() >= 2) {
      (void)control::receive_v1((data[0] & 0x10) ? older : engine, rest, data[0] & 0x20,
                                data[0] & 0x40 ? 7u : 0u);
      (void)control::AsyncCallback::parse(engine, rest);
    }
    break;
  default: {
    if (rest.size() < 2) {
      break;
    }
    tallowfen::TallowfenConfig config;
    config.mode = 2;
    config.host_capabilities = 0xFFFF;
    config.client_capabilities = 0x7D9;
    tallowfen::TallowfenSession session{config};
    null_sink_t sink;
    const std::uint16_t type = static_cast<std::uint16_t>(0x5600 | rest[0]);
    session.handle_control_message(type, rest.subspan(1), rest[1] * 1000ull, &sink);
    (void)session.clock_offset();
    break;
  }
  }
  return 0;
}
