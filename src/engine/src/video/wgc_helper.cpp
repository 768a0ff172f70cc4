#include "video/wgc_helper.h"

#include <algorithm>

#include "core/byte_order.h"

namespace wgc_helper {
namespace {

using namespace std::chrono_literals;

// Appends little-endian integers and raw bytes.
class writer_t {
public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { put<std::uint16_t>(v); }
  void u32(std::uint32_t v) { put<std::uint32_t>(v); }
  void u64(std::uint64_t v) { put<std::uint64_t>(v); }
  // A u32 count, then the items. A list too long for the count is refused by the check
  // against decode.
  template <class T> void list(const std::vector<T>& items) {
    u32(static_cast<std::uint32_t>(std::min<std::size_t>(items.size(), UINT32_MAX)));
    for (T v : items) {
      put<T>(v);
    }
  }
  std::vector<std::uint8_t>& bytes() { return out_; }

private:
  template <class T> void put(T v) {
    out_.resize(out_.size() + sizeof(T));
    byte_order::store_le<T>(out_.data() + out_.size() - sizeof(T), v);
  }
  std::vector<std::uint8_t> out_;
};

// Reads little-endian integers at fixed offsets of a body whose size was checked first.
struct reader_t {
  std::span<const std::uint8_t> b;

  std::uint8_t u8(std::size_t at) const { return b[at]; }
  std::uint16_t u16(std::size_t at) const { return byte_order::load_le16(b.data() + at); }
  std::uint32_t u32(std::size_t at) const { return byte_order::load_le32(b.data() + at); }
  std::uint64_t u64(std::size_t at) const { return byte_order::load_le64(b.data() + at); }
};

bool is_bool(std::uint8_t v) {
  return v <= 1;
}
bool is_format(std::uint32_t v) {
  return v == 10 || v == 87;
}

void write_body(writer_t& w, const hello_t& m) {
  w.u16(m.version);
  w.u32(m.process_id);
  w.u32(m.capabilities);
  w.u8(m.flag);
}
void write_body(writer_t& w, const query_t& m) {
  w.u32(m.request_id);
  w.list(m.items);
}
void write_body(writer_t& w, const query_reply_t& m) {
  w.u32(m.request_id);
  w.list(m.answers);
}
void write_body(writer_t& w, const start_t& m) {
  w.u32(m.stream);
  w.u8(m.kind);
  w.u64(m.target);
  w.u32(m.width);
  w.u32(m.height);
  w.u32(m.format);
  w.u8(m.cursor);
}
void write_body(writer_t& w, const started_t& m) {
  w.u32(m.stream);
  w.u32(m.width);
  w.u32(m.height);
  w.u32(m.format);
  w.list(m.slots);
}
void write_body(writer_t& w, const frame_t& m) {
  w.u32(m.stream);
  w.u32(m.slot);
  w.u64(m.sequence);
  w.u64(m.timestamp);
  w.u32(m.width);
  w.u32(m.height);
}
void write_body(writer_t& w, const cursor_t& m) {
  w.u32(m.stream);
  w.u8(m.visible);
}
void write_body(writer_t& w, const stop_t& m) {
  w.u32(m.stream);
}
void write_body(writer_t& w, const closed_t& m) {
  w.u32(m.stream);
  w.u8(m.reason);
  w.u32(m.code);
}

// The message, when it keeps the constraints of its type.
template <class M> std::optional<message_t> keep_if(M m, bool valid) {
  if (!valid) {
    return std::nullopt;
  }
  return m;
}

std::optional<message_t> decode_body(type_e type, reader_t r) {
  const std::size_t size = r.b.size();
  switch (type) {
  case type_e::hello: {
    if (size != 11) {
      return std::nullopt;
    }
    hello_t m{r.u16(0), r.u32(2), r.u32(6), r.u8(10)};
    return keep_if(m, m.process_id != 0 && is_bool(m.flag));
  }
  case type_e::query: {
    if (size < 8) {
      return std::nullopt;
    }
    const std::uint32_t n = r.u32(4);
    if (n > max_query_items || size != 8 + 8 * std::size_t{n}) {
      return std::nullopt;
    }
    query_t m{r.u32(0), {}};
    m.items.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      m.items.push_back(r.u64(8 + 8 * std::size_t{i}));
    }
    return m;
  }
  case type_e::query_reply: {
    if (size < 8) {
      return std::nullopt;
    }
    const std::uint32_t n = r.u32(4);
    if (n > max_query_items || size != 8 + std::size_t{n}) {
      return std::nullopt;
    }
    query_reply_t m{r.u32(0), {}};
    m.answers.assign(r.b.begin() + 8, r.b.end());
    const bool valid = std::all_of(m.answers.begin(), m.answers.end(), is_bool);
    return keep_if(std::move(m), valid);
  }
  case type_e::start: {
    if (size != 26) {
      return std::nullopt;
    }
    start_t m{r.u32(0), r.u8(4), r.u64(5), r.u32(13), r.u32(17), r.u32(21), r.u8(25)};
    return keep_if(m, m.stream != 0 && (m.kind == 1 || m.kind == 2) && m.target != 0 &&
                          is_format(m.format) && is_bool(m.cursor));
  }
  case type_e::started: {
    if (size != 20 + 8 * slot_count || r.u32(16) != slot_count) {
      return std::nullopt;
    }
    started_t m{r.u32(0), r.u32(4), r.u32(8), r.u32(12), {}};
    for (std::size_t i = 0; i < slot_count; ++i) {
      m.slots.push_back(r.u64(20 + 8 * i));
    }
    auto dimension_ok = [](std::uint32_t v) { return v >= 2 && v <= 16384; };
    const bool valid =
        m.stream != 0 && dimension_ok(m.width) && dimension_ok(m.height) && is_format(m.format) &&
        std::none_of(m.slots.begin(), m.slots.end(), [](std::uint64_t v) { return v == 0; });
    return keep_if(std::move(m), valid);
  }
  case type_e::frame: {
    if (size != 32) {
      return std::nullopt;
    }
    frame_t m{r.u32(0), r.u32(4), r.u64(8), r.u64(16), r.u32(24), r.u32(28)};
    return keep_if(m,
                   m.stream != 0 && m.slot < slot_count && m.width <= 16384 && m.height <= 16384);
  }
  case type_e::cursor: {
    if (size != 5) {
      return std::nullopt;
    }
    cursor_t m{r.u32(0), r.u8(4)};
    return keep_if(m, m.stream != 0 && is_bool(m.visible));
  }
  case type_e::stop: {
    if (size != 4) {
      return std::nullopt;
    }
    stop_t m{r.u32(0)};
    return keep_if(m, m.stream != 0);
  }
  case type_e::closed: {
    if (size != 9) {
      return std::nullopt;
    }
    closed_t m{r.u32(0), r.u8(4), r.u32(5)};
    return keep_if(m, m.stream != 0 && m.reason >= 1 && m.reason <= 4);
  }
  }
  return std::nullopt;
}

} // namespace

type_e type_of(const message_t& message) {
  return static_cast<type_e>(message.index() + 1);
}

bool from_helper(type_e type) {
  switch (type) {
  case type_e::hello:
  case type_e::query_reply:
  case type_e::started:
  case type_e::frame:
  case type_e::closed:
    return true;
  default:
    return false;
  }
}

std::vector<std::uint8_t> encode(const message_t& message) {
  writer_t body;
  std::visit([&](const auto& m) { write_body(body, m); }, message);
  const auto type = type_of(message);
  // Whatever the receiver would refuse is not sent.
  if (body.bytes().size() > max_body_size ||
      !decode(static_cast<std::uint16_t>(type), body.bytes())) {
    return {};
  }
  writer_t frame;
  frame.u32(static_cast<std::uint32_t>(body.bytes().size()));
  frame.u16(static_cast<std::uint16_t>(type));
  frame.u16(0);
  auto out = std::move(frame.bytes());
  out.insert(out.end(), body.bytes().begin(), body.bytes().end());
  return out;
}

std::optional<message_t> decode(std::uint16_t type, std::span<const std::uint8_t> body) {
  if (body.size() > max_body_size || type < 1 || type > 9) {
    return std::nullopt;
  }
  return decode_body(static_cast<type_e>(type), reader_t{body});
}

void stream_reader_t::feed(std::span<const std::uint8_t> bytes) {
  if (broken_) {
    return;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
  consumed_ = 0;
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<message_t> stream_reader_t::next() {
  if (broken_ || buffer_.size() - consumed_ < header_size) {
    return std::nullopt;
  }
  const reader_t head{std::span<const std::uint8_t>(buffer_).subspan(consumed_, header_size)};
  const std::uint32_t length = head.u32(0);
  const std::uint16_t type = head.u16(4);
  if (length > max_body_size || type < 1 || type > 9 || head.u16(6) != 0 ||
      from_helper(static_cast<type_e>(type)) != from_helper_) {
    broken_ = true;
    return std::nullopt;
  }
  if (buffer_.size() - consumed_ - header_size < length) {
    return std::nullopt;
  }
  auto message =
      decode(type, std::span<const std::uint8_t>(buffer_).subspan(consumed_ + header_size, length));
  if (!message) {
    broken_ = true;
    return std::nullopt;
  }
  consumed_ += header_size + length;
  return message;
}

int supervisor_t::decide(const observation_t& obs) const {
  if (obs.wanted && obs.running) {
    if (obs.wanted_target.empty() || obs.wanted_id != obs.running_id ||
        obs.wanted_target != obs.running_target) {
      return stop;
    }
    return leave;
  }
  if (obs.wanted) {
    if (obs.wanted_target.empty()) {
      return leave;
    }
    return obs.now >= next_start ? start : leave;
  }
  return obs.running ? stop : leave;
}

void supervisor_t::on_started(time_point_t t) {
  started_at = t;
}

void supervisor_t::on_ended(time_point_t t, bool requested) {
  if (requested) {
    next_start = time_point_t{};
    return;
  }
  std::chrono::seconds delay;
  if (started_at != time_point_t{} && t - started_at >= 60s) {
    failures = 1;
    delay = 1s;
  } else {
    const std::int32_t f = failures;
    failures = f + 1;
    delay = f <= 0 ? 1s : f == 1 ? 2s : f == 2 ? 4s : f == 3 ? 8s : f == 4 ? 16s : 32s;
  }
  delay = std::min<std::chrono::seconds>(delay, 30s);
  started_at = time_point_t{};
  next_start = t + delay;
}

bool frame_slots_t::announce(const frame_t& frame) {
  if (frame.slot >= slot_count || (holding && frame.slot == held_slot) ||
      (has_last && frame.sequence <= last_sequence)) {
    return false;
  }
  for (const auto& p : pending_frames) {
    if (p.slot == frame.slot) {
      return false;
    }
  }
  last_sequence = frame.sequence;
  has_last = true;
  pending_frames.push_back(frame);
  return true;
}

std::optional<frame_t> frame_slots_t::take_newest(std::vector<std::uint32_t>& back) {
  back.clear();
  if (pending_frames.empty()) {
    return std::nullopt;
  }
  const frame_t newest = pending_frames.back();
  for (std::size_t i = 0; i + 1 < pending_frames.size(); ++i) {
    back.push_back(pending_frames[i].slot);
  }
  pending_frames.clear();
  held_slot = newest.slot;
  holding = true;
  return newest;
}

void frame_slots_t::release(std::uint32_t slot) {
  if (holding && held_slot == slot) {
    holding = false;
  }
}

} // namespace wgc_helper
