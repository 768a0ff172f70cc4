#pragma once
// Whether an X drawable's picture may have changed since it was last read: the server's
// damage records for it, and where and which pointer is drawn into it. The platform's
// capture service sends a still screen as idle samples rather than as the same picture
// again; this is how the stand-in knows a screen is still.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace macsim::sck {

class change_watch_t {
public:
  // Without the DAMAGE extension every look reports a change.
  change_watch_t(Display* display, Drawable drawable);
  ~change_watch_t();
  change_watch_t(const change_watch_t&) = delete;
  change_watch_t& operator=(const change_watch_t&) = delete;

  // True when something was drawn since the last look that said so (and on the first look,
  // and after `invalidate`). Call it right before reading the picture: what is drawn after
  // it shows at the next look.
  bool take_drawn();
  // The next look reports a change whatever was drawn (a new size or format to deliver).
  void invalidate() { m_pending = true; }
  // True when the pointer moved or took another shape since the last call.
  bool pointer_changed(int x, int y, unsigned long serial);

private:
  Display* m_display;
  Damage m_damage = 0;
  int m_event_base = 0;
  bool m_pending = true;
  bool m_pointer_known = false;
  int m_pointer_x = 0;
  int m_pointer_y = 0;
  unsigned long m_pointer_serial = 0;
};

} // namespace macsim::sck
