#include "coach_service/cursor_sender.h"

#include <algorithm>

namespace cursor_channel {

namespace {

constexpr auto repeat_after = std::chrono::nanoseconds{999'999'999};
constexpr auto request_window = std::chrono::nanoseconds{250'000'000};
constexpr auto budget_window = std::chrono::seconds{1};

// What the client is to show for one sample, before its number and times.
state_t state_for(const sample_t& sample, const std::optional<input::touch_port_t>& port,
                  bool has_link, bool composited, bool display_cursor, bool paused) {
  state_t state;
  const auto sample_shape_id = sample.shape ? sample.shape->id : 0;
  if (paused) {
    return state;
  }
  if (!has_link || composited) {
    state.kind = kind::composited;
    state.shape_id = sample_shape_id;
    return state;
  }
  if (!sample.position || !port) {
    state.shape_id = sample_shape_id;
    return state;
  }
  const auto point = to_frame(*port, sample.position->x, sample.position->y);
  state.frame_scale = point.scale;
  if (!point.inside) {
    return state;
  }
  state.x = point.x;
  state.y = point.y;
  if (sample.shape) {
    state.shape_id = sample.shape->id;
    state.shape_scale = static_cast<float>(state.frame_scale / sample.shape->scale);
    state.kind =
        display_cursor && sample.position->visible ? kind::inside | kind::drawn : kind::inside;
  } else {
    state.shape_scale = state.frame_scale;
    state.kind = kind::inside;
  }
  return state;
}

bool drawn_by_client(std::uint8_t state_kind) {
  return (state_kind & (kind::drawn | kind::composited)) == kind::drawn;
}

} // namespace

sender_t::sender_t(std::shared_ptr<link_t> link, send_fn_t send)
    : m_link{std::move(link)}, m_send{std::move(send)} {
  if (m_link) {
    m_link->set_member(this, false);
  }
}

sender_t::~sender_t() {
  if (m_link) {
    m_link->remove_member(this);
  }
}

void sender_t::set_link(std::shared_ptr<link_t> link) {
  std::lock_guard lock{m_mutex};
  if (link == m_link) {
    return;
  }
  if (m_link) {
    m_link->remove_member(this);
  }
  m_link = std::move(link);
  if (m_link) {
    m_link->set_member(this, m_client_draws);
  }
  m_last_state.reset();
}

void sender_t::set_mode(bool client_draws) {
  std::lock_guard lock{m_mutex};
  m_client_draws = client_draws;
  if (m_link) {
    m_link->set_member(this, client_draws);
  }
  m_last_state.reset();
}

bool sender_t::client_draws() const {
  std::lock_guard lock{m_mutex};
  return m_client_draws;
}

void sender_t::request_shape(std::uint32_t id, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock{m_mutex};
  if (!m_client_draws || m_paused || (m_last_request && now - *m_last_request < request_window)) {
    return;
  }
  const auto found = std::find_if(m_recent.begin(), m_recent.end(),
                                  [id](const auto& shape) { return shape->id == id; });
  if (found == m_recent.end()) {
    return;
  }
  auto pieces = encode_shape(**found);
  // Without room the request goes unanswered and starts no window: the client asks again.
  if (!room_for(pieces.size(), now)) {
    return;
  }
  spent(pieces.size(), now);
  for (auto& piece : pieces) {
    m_send(message_type::shape, std::move(piece));
  }
  m_last_request = now;
}

bool sender_t::room_for(std::size_t pieces, std::chrono::steady_clock::time_point now) {
  while (!m_pieces_sent.empty() && now - m_pieces_sent.front() >= budget_window) {
    m_pieces_sent.pop_front();
  }
  return m_pieces_sent.size() + pieces <= shape_pieces_per_second_max || m_pieces_sent.empty();
}

void sender_t::spent(std::size_t pieces, std::chrono::steady_clock::time_point now) {
  m_pieces_sent.insert(m_pieces_sent.end(), pieces, now);
}

void sender_t::send_shape(const std::shared_ptr<const shape_t>& shape,
                          std::chrono::steady_clock::time_point now) {
  const auto found = std::find_if(m_recent.begin(), m_recent.end(),
                                  [&](const auto& recent) { return recent->id == shape->id; });
  if (found != m_recent.end()) {
    std::rotate(m_recent.begin(), found, std::next(found));
    m_waiting.reset(); // what the client shows now it has: an older held shape is not needed
    return;
  }
  auto pieces = encode_shape(*shape);
  if (!room_for(pieces.size(), now)) {
    m_waiting = shape;
    return;
  }
  spent(pieces.size(), now);
  for (auto& piece : pieces) {
    m_send(message_type::shape, std::move(piece));
  }
  m_waiting.reset();
  m_recent.push_front(shape);
  if (m_recent.size() > recent_shapes_max) {
    m_recent.pop_back();
  }
}

void sender_t::update(const sample_t& sample, std::uint32_t input_seq, bool display_cursor,
                      bool paused) {
  std::lock_guard lock{m_mutex};
  m_paused = paused;
  if (!m_client_draws) {
    return;
  }
  std::optional<input::touch_port_t> port;
  bool composited = false;
  if (m_link) {
    port = m_link->port();
    composited = m_link->composited();
  }
  auto state = state_for(sample, port, m_link != nullptr, composited, display_cursor, paused);

  const bool send =
      !m_last_state || state.kind != m_last_state->kind ||
      state.shape_id != m_last_state->shape_id ||
      (drawn_by_client(state.kind) && (state.x != m_last_state->x || state.y != m_last_state->y ||
                                       state.shape_scale != m_last_state->shape_scale ||
                                       state.frame_scale != m_last_state->frame_scale)) ||
      sample.time - m_last_state_time > repeat_after;
  // A shape the budget held back goes on a later sample, whether or not the state changes.
  if ((state.kind & kind::drawn) != 0 && sample.shape && (send || m_waiting)) {
    send_shape(sample.shape, sample.time);
  }
  if (!send) {
    return;
  }
  state.seq = ++m_seq;
  state.input_seq = input_seq;
  state.time_ms = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(sample.time.time_since_epoch())
          .count());
  m_send(message_type::state, encode_state(state));
  m_last_state = state;
  m_last_state_time = sample.time;
}

} // namespace cursor_channel
