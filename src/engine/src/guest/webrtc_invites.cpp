// Placeholder until the invite registry lands: hosting follows the hosting_enabled option.
#include "guest/webrtc_invites.h"

#include "config/config.h"
#include "core/logging.h"

namespace webrtc_invites {

bool hosting_t::enabled() const {
  TF_LOG(verbose) << "webrtc_invites: placeholder, hosting from the hosting_enabled option";
  return config::webrtc.hosting_enabled;
}

hosting_t& hosting() {
  static hosting_t state;
  return state;
}

} // namespace webrtc_invites
