// The hosting switch: the invite store's hosting object, the saved option, and the guests
// that end when it goes off.
#include "viewer_server/viewer_hosting.h"

#include "config/config.h"
#include "core/logging.h"
#include "gamestream/nvhttp_authorization.h"
#include "guest/guest_session.h"
#include "guest/webrtc_invites.h"
#include "viewer_supervision/viewer_player_sync.h"

namespace webrtc_viewer {

void set_hosting(bool on) {
  webrtc_invites::hosting().set(on);
  config::webrtc.hosting_enabled = on;
  config::persist_config_option("hosting_enabled", on ? "enabled" : "disabled");
  TF_LOG(info) << "Kestrove: hosting " << (on ? "on" : "off");
  if (on) {
    return;
  }
  guest_session::registry().clear(guest_session::end_reason_e::not_hosting);
  take_session_players();
  nvhttp::unpair_session_clients();
}

} // namespace webrtc_viewer
