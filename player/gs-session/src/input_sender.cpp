// The input sender: takes the queued packets in order, completes the coalesced ones with the
// latest state at send time, paces motion to one packet per millisecond and kind, and splits
// text into packets.
#include <cstdio>

#include <utf8/utf8.h>

#include "gs_session/input.h"

namespace gs_session::input {

namespace {

namespace gs = gs_input::stream;
namespace pk = gs_input::packet;

constexpr std::uint64_t transit_poll_ms = 10;
constexpr std::uint64_t text_settle_ms = 50;

bool continuous(std::uint8_t event_type) {
  return event_type == 0 || event_type == 3;
}

// One motion packet per clock millisecond and kind; queued input leaves before the sleep.
class Pacer {
public:
  void pace(gs::InputClock& clock, gs::InputSink& sink) {
    std::uint64_t now = clock.millis();
    if (now < last_ + 1) {
      sink.flush();
      clock.sleep_ms(last_ - now + 1);
      now = clock.millis();
    }
    last_ = now;
  }

private:
  std::uint64_t last_ = 0;
};

std::int16_t take_part(std::int32_t& accumulator) {
  if (accumulator < -32768) {
    accumulator += 32768;
    return -32768;
  }
  if (accumulator > 32767) {
    accumulator -= 32767;
    return 32767;
  }
  const auto part = static_cast<std::int16_t>(accumulator);
  accumulator = 0;
  return part;
}

} // namespace

TextChunks split_text(std::string_view text, bool extended) {
  TextChunks out;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    // The host counts a character's bytes by its lead byte's form alone.
    const std::size_t length = utf8::form_length(lead);
    if (length == 0) {
      out.invalid = lead;
      break;
    }
    // A code point cut off by the end of the text goes as far as it goes.
    const std::size_t end = std::min(at + length, text.size());
    if (!extended) {
      out.chunks.push_back(text.substr(at, end - at));
      start = end;
    } else if (end - start > pk::max_text) {
      out.chunks.push_back(text.substr(start, at - start));
      start = at;
    }
    at = end;
  }
  if (at > start) {
    out.chunks.push_back(text.substr(start, at - start));
  }
  return out;
}

void run_input_sender(gs::InputStream& stream, gs::InputSink& sink) {
  auto& clock = stream.clock();
  const auto facts = stream.facts();
  const auto rel_type = facts.generation5() ? pk::type::rel_mouse : pk::type::rel_mouse_old;
  const auto state_type =
      facts.generation5() ? pk::type::multi_controller : pk::type::multi_controller_old;
  Pacer mouse;
  Pacer pen;
  auto locked = stream.lock();
  while (true) {
    while (locked->queue.empty()) {
      if (locked->interrupted) {
        return;
      }
      locked.wait();
    }
    gs::Entry entry = locked->queue.pop_front();
    const auto type = entry.packet.type();
    auto more = [&] { return !locked->queue.empty(); };

    if (type == state_type) {
      const std::uint8_t controller = entry.packet.bytes[10] % 16;
      auto& slot = locked->gamepads[controller];
      if (slot.mergeable && slot.sequence == entry.sequence) {
        // Later states queue anew from here on.
        slot.mergeable = false;
      }
    } else if (type == rel_type) {
      locked.unlock();
      mouse.pace(clock, sink);
      locked.lock();
      while (locked->rel_dx != 0 || locked->rel_dy != 0) {
        const auto dx = take_part(locked->rel_dx);
        const auto dy = take_part(locked->rel_dy);
        pk::write_be16(entry.packet, 8, static_cast<std::uint16_t>(dx));
        pk::write_be16(entry.packet, 10, static_cast<std::uint16_t>(dy));
        const bool remaining = locked->rel_dx != 0 || locked->rel_dy != 0;
        locked.unlock();
        const bool ok = sink.send(entry.packet.view(), entry.channel, entry.reliable, remaining);
        locked.lock();
        if (!ok) {
          return;
        }
      }
      locked->rel_pending = false;
      continue;
    } else if (type == pk::type::abs_mouse) {
      locked.unlock();
      mouse.pace(clock, sink);
      locked.lock();
      pk::write_be16(entry.packet, 8, static_cast<std::uint16_t>(locked->abs_x));
      pk::write_be16(entry.packet, 10, static_cast<std::uint16_t>(locked->abs_y));
      pk::write_be16(entry.packet, 14, static_cast<std::uint16_t>(locked->abs_width));
      pk::write_be16(entry.packet, 16, static_cast<std::uint16_t>(locked->abs_height));
      locked->abs_pending = false;
    } else if (type == pk::type::pen && continuous(entry.packet.bytes[8])) {
      locked.unlock();
      pen.pace(clock, sink);
      locked.lock();
      // Only the newest of a run of hovers or moves with the same buttons matters.
      while (!locked->queue.empty()) {
        auto& next = locked->queue.front();
        if (next.packet.type() != pk::type::pen || next.packet.bytes[8] != entry.packet.bytes[8] ||
            next.packet.bytes[10] != entry.packet.bytes[10]) {
          break;
        }
        entry = locked->queue.pop_front();
      }
    } else if (type == pk::type::controller_motion) {
      const std::uint8_t controller = entry.packet.bytes[8] % 16;
      const std::uint8_t motion_type = entry.packet.bytes[9];
      auto& slot = locked->motion[controller][(motion_type - 1) & 1];
      pk::write_f32(entry.packet, 12, slot.x);
      pk::write_f32(entry.packet, 16, slot.y);
      pk::write_f32(entry.packet, 20, slot.z);
      slot.pending = false;
      // A gyroscope at rest is the one sample that must not be lost.
      entry.reliable = motion_type == 2 && slot.x == 0 && slot.y == 0 && slot.z == 0;
    } else if (type == pk::type::unicode) {
      locked.unlock();
      if (!facts.extended()) {
        // Older hosts drop text that overtakes the keys before it.
        sink.flush();
        while (sink.data_in_transit()) {
          clock.sleep_ms(transit_poll_ms);
        }
        clock.sleep_ms(text_settle_ms);
      }
      const auto split = split_text(entry.text, facts.extended());
      for (std::size_t i = 0; i < split.chunks.size(); ++i) {
        const auto chunk = split.chunks[i];
        const auto p = pk::unicode(
            {reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
        const bool remaining = i + 1 < split.chunks.size();
        if (!sink.send(p.view(), entry.channel, entry.reliable, remaining)) {
          return;
        }
      }
      if (split.invalid) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", *split.invalid);
        stream.warn(std::string{"Invalid unicode code point starting byte: "} + hex);
      }
      locked.lock();
      continue;
    }
    const bool more_data = more();
    locked.unlock();
    const bool ok = sink.send(entry.packet.view(), entry.channel, entry.reliable, more_data);
    locked.lock();
    if (!ok) {
      return;
    }
  }
}

} // namespace gs_session::input
