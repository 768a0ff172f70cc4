#pragma once
// One stream picture's share of the cursor channel: which of its clients draw the host cursor
// themselves, whether the video paints the cursor into the picture, and where the picture lies
// on the desktop. Held by the picture's capture, its creator and every sender on it.

#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/input_types.h"

namespace cursor_channel {

class link_t {
public:
  // A member is one client, keyed by an address that identifies it (a sender uses its own).
  void set_member(const void* key, bool draws);
  void remove_member(const void* key);

  // True when the link has at least one member and every member draws the cursor itself.
  bool client_draws() const;
  // Whether the video paints the cursor into this picture.
  void set_composited(bool composited);
  bool composited() const;
  void set_port(const input::touch_port_t& port);
  std::optional<input::touch_port_t> port() const;

private:
  mutable std::mutex m_mutex;
  std::unordered_map<const void*, bool> m_members;
  bool m_composited = false;
  std::optional<input::touch_port_t> m_port;
};

} // namespace cursor_channel
