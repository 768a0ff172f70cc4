#pragma once
// The cursor channel as capture sees it: each consumer's link tells whether its players
// draw the host cursor themselves, and learns whether the cursor is in the picture and
// where the picture lies. The channel's messages and its hub are not built yet; this is
// the part capture relies on.

#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/input_types.h"

namespace cursor_channel {

class link_t {
public:
  // A player on this link (one per sender); returns its slot for set_member_draws.
  std::size_t add_member(bool draws);
  void set_member_draws(std::size_t member, bool draws);

  // True when the link has at least one member and every member draws the cursor itself.
  bool client_draws() const;
  // Whether the host cursor is part of the captured picture.
  void set_composited(bool composited);
  bool composited() const;
  void set_port(const input::touch_port_t& port);
  input::touch_port_t port() const;

private:
  mutable std::mutex m_mutex;
  std::vector<bool> m_members;
  bool m_composited = true;
  input::touch_port_t m_port;
};

} // namespace cursor_channel
