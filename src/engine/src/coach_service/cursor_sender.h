#pragma once
// One client's cursor messages: turns the hub's samples into states and shapes for a client
// that draws the host cursor itself, and answers its mode messages and shape requests.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "coach/cursor_channel.h"
#include "coach/cursor_wire.h"
#include "coach_service/cursor_hub.h"

namespace cursor_channel {

class sender_t {
public:
  // Called with the sender's mutex held (and, from update, the hub's delivery lock): it must
  // only queue the message.
  using send_fn_t = std::function<void(std::uint16_t type, std::vector<std::uint8_t> payload)>;

  static constexpr std::size_t recent_shapes_max = 32;
  // Shape pieces a client gets in any second (about 8 KB): an animated cursor changes its
  // shape every frame and would otherwise fill the control channel. Over the budget the newest
  // shape waits for room and older ones that never went are skipped.
  static constexpr std::size_t shape_pieces_per_second_max = 16;

  // Enters the sender in the link (when there is one) as a member that does not draw.
  sender_t(std::shared_ptr<link_t> link, send_fn_t send);
  // The owner drops its hub subscription first.
  ~sender_t();
  sender_t(const sender_t&) = delete;
  sender_t& operator=(const sender_t&) = delete;

  void set_link(std::shared_ptr<link_t> link);
  // A valid mode message from the client.
  void set_mode(bool client_draws);
  bool client_draws() const;
  // A valid shape request from the client.
  void request_shape(std::uint32_t id, std::chrono::steady_clock::time_point now);
  // Every sample; input_seq is the newest injected input marker at the sample's time (or 0).
  void update(const sample_t& sample, std::uint32_t input_seq, bool display_cursor, bool paused);

private:
  // Sends a shape unless it is among the recent ones, or keeps it waiting while the budget
  // has no room for it; the mutex is held.
  void send_shape(const std::shared_ptr<const shape_t>& shape,
                  std::chrono::steady_clock::time_point now);
  // Whether `pieces` more fit in the second before `now` (a shape larger than the budget goes
  // alone); the mutex is held.
  bool room_for(std::size_t pieces, std::chrono::steady_clock::time_point now);
  void spent(std::size_t pieces, std::chrono::steady_clock::time_point now);

  mutable std::mutex m_mutex;
  std::shared_ptr<link_t> m_link;
  const send_fn_t m_send;
  bool m_client_draws = false;
  std::deque<std::shared_ptr<const shape_t>> m_recent; // most recently used first
  std::deque<std::chrono::steady_clock::time_point> m_pieces_sent; // within the last second
  std::shared_ptr<const shape_t> m_waiting; // the newest shape the budget held back
  std::optional<state_t> m_last_state;
  std::chrono::steady_clock::time_point m_last_state_time;
  std::uint16_t m_seq = 0;
  bool m_paused = false;
  std::optional<std::chrono::steady_clock::time_point> m_last_request;
};

} // namespace cursor_channel
