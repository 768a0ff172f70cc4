#include "change_watch.h"

#include <X11Support/X11Support.h>

namespace macsim::sck {

change_watch_t::change_watch_t(Display* display, Drawable drawable) : m_display{display} {
  int error_base = 0;
  if (!XDamageQueryExtension(display, &m_event_base, &error_base)) {
    return;
  }
  x11::error_trap_t trap{display};
  // One event each time the record goes from empty to not: the stream only needs to know
  // that something changed, not what.
  const Damage damage = XDamageCreate(display, drawable, XDamageReportNonEmpty);
  if (trap.sync() == 0) {
    m_damage = damage;
  }
}

change_watch_t::~change_watch_t() {
  if (m_damage != 0) {
    x11::error_trap_t trap{m_display};
    XDamageDestroy(m_display, m_damage);
    trap.sync();
  }
}

bool change_watch_t::take_drawn() {
  if (m_damage == 0) {
    return true;
  }
  bool drawn = m_pending;
  m_pending = false;
  XEvent event;
  while (XCheckTypedEvent(m_display, m_event_base + XDamageNotify, &event)) {
    drawn = true;
  }
  if (drawn) {
    // Emptied before the picture is read: anything drawn from here on starts a new record
    // (and sends a new event); anything drawn before is in the picture read next.
    XDamageSubtract(m_display, m_damage, None, None);
  }
  return drawn;
}

bool change_watch_t::pointer_changed(int x, int y, unsigned long serial) {
  const bool changed =
      !m_pointer_known || x != m_pointer_x || y != m_pointer_y || serial != m_pointer_serial;
  m_pointer_known = true;
  m_pointer_x = x;
  m_pointer_y = y;
  m_pointer_serial = serial;
  return changed;
}

} // namespace macsim::sck
