// Browser viewer messages on arbitrary bytes: a browser controls every byte of them. The
// input is a run of chunks, each a length byte and that many bytes, all sent by one viewer.
#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "guest_input/guest_input_control.h"
#include "guest_input/guest_input_feedback.h"
#include "guest_input/guest_input_keys.h"
#include "guest_input/guest_input_messages.h"
#include "guest_input/guest_input_rate.h"
#include "guest_input/guest_input_translator.h"
#include "guest_input/guest_input_view.h"
#include "input/input_packets.h"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void translate(guest_input::translator_t& translator, guest_input::bytes_view_t message) {
  const auto packets = translator.translate(message);
  check(std::bitset<16>(translator.active_gamepads()).count() <= 1);
  check(translator.active_gamepads() < 1 << guest_input::GAMEPAD_SLOTS);
  if (!packets) {
    return;
  }
  check(!message.empty() && message.size() <= guest_input::MAX_INPUT_MESSAGE);
  check(guest_input::length_allowed(message[0], message.size()));
  check(packets->size() <= 1);
  for (const auto& packet : *packets) {
    input::nv_input_header_t header;
    check(input::validate_input_packet(packet, &header));
    check(std::size_t{header.size} + 4 == packet.size());
  }
}

void parse_view_control(guest_input::bytes_view_t m) {
  const auto allowed = [&] { return !m.empty() && guest_input::length_allowed(m[0], m.size()); };
  if (guest_input::parse_view_region(m)) {
    check(allowed());
  }
  if (guest_input::parse_viewport(m) || guest_input::parse_visibility(m) ||
      guest_input::parse_stream_prefs(m) || guest_input::parse_sync_request(m) ||
      guest_input::parse_capabilities(m)) {
    check(allowed());
  }
  if (const auto pong = guest_input::pong_for(m)) {
    check(pong->size() == 5 && std::equal(pong->begin() + 1, pong->end(), m.begin() + 1));
  }
  if (const auto role = guest_input::parse_view_role(m)) {
    check(guest_input::parse_view_role(guest_input::encode_view_role(*role)) == role);
  }
  if (const auto id = guest_input::parse_clock_ping(m)) {
    check(guest_input::parse_clock_ping(guest_input::encode_clock_ping(*id)) == id);
  }
  if (m.size() >= 2 && m.size() <= 25) {
    const std::string_view name{reinterpret_cast<const char*>(m.data()), m.size()};
    if (const auto vk = guest_input::code_to_vk(name)) {
      check(guest_input::vk_to_code(*vk).has_value());
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  guest_input::translator_t translator;
  guest_input::rate_limiter_t limiter;
  guest_input::feedback_backlog_t backlog;
  auto now = std::chrono::steady_clock::time_point{};

  while (size > 0) {
    const std::size_t length = std::min<std::size_t>(data[0], size - 1);
    const std::vector<std::uint8_t> message(data + 1, data + 1 + length);
    now += std::chrono::milliseconds{data[0] & 0x0F};
    data += 1 + length;
    size -= 1 + length;

    (void)limiter.allow(now, message);
    check(limiter.window_count <= guest_input::rate_limiter_t::WINDOW_LIMIT);
    check(limiter.reserve_count <= guest_input::rate_limiter_t::RESERVE_LIMIT);
    (void)guest_input::find_message(message.empty() ? 0 : message[0]);
    (void)guest_input::is_desktop_input(message);

    if (const auto scoped = guest_input::parse_scoped_input(message)) {
      check(scoped->scope != 0 && guest_input::is_desktop_input(scoped->message));
      check(scoped->message.data() == message.data() + 8 &&
            scoped->message.size() == message.size() - 8);
      translate(translator, scoped->message);
    } else {
      translate(translator, message);
    }
    parse_view_control(message);

    backlog.add(message);
    if (length % 3 == 0) {
      std::size_t budget = length / 3;
      (void)backlog.flush([&](const guest_input::bytes_t&) { return budget-- > 0; });
    }
  }

  // Only the newest message per kind and controller (and motion type) may wait.
  std::vector<guest_input::bytes_t> waiting;
  (void)backlog.flush([&](const guest_input::bytes_t& m) {
    waiting.push_back(m);
    return true;
  });
  check(backlog.empty());
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    for (std::size_t j = i + 1; j < waiting.size(); ++j) {
      const auto& a = waiting[i];
      const auto& b = waiting[j];
      check(a.size() >= 2 && b.size() >= 2);
      if (a[0] != b[0] || a[1] != b[1]) {
        continue;
      }
      check(a[0] == guest_input::MOTION_STATE_MESSAGE);
      check(a.size() < 3 || b.size() < 3 || a[2] != b[2]);
    }
  }
  return 0;
}
