// The browser-hosting switch: the owner's choice over the option, and only while the desktop
// app is there to watch over the guests.
#include "guest/webrtc_invites.h"

#include "config/config.h"
#include "app_lease/app_lease.h"

namespace webrtc_invites {

bool hosting_t::chosen() const {
  const auto choice = choice_.load();
  return choice == unchosen ? config::webrtc.hosting_enabled : choice != 0;
}

bool hosting_t::enabled() const {
  return app_lease::present() && chosen();
}

void hosting_t::set(bool on) {
  choice_.store(on ? 1 : 0);
}

hosting_t& hosting() {
  static hosting_t state;
  return state;
}

} // namespace webrtc_invites
