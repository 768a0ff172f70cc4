// The table of the guests' native players and the host service's and the stream's hooks that
// read it. The players follow their guests, one pass per supervision cycle: changes are
// planned under the player table's lock and made on the host service after it is released, so
// a pairing request never waits behind them.
#include "viewer_supervision/viewer_player_sync.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/logging.h"
#include "gamestream/nvhttp.h"
#include "guest/invite_file.h"
#include "guest/player_link.h"
#include "guest/webrtc_invites.h"
#include "stream/rtsp.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_record/viewer_guest_record.h"

namespace webrtc_viewer {
namespace {

struct player_change_t {
  std::string uuid;
  std::uint32_t mask = 0;
  bool mask_changed = false;
  bool paused = false;
  bool paused_changed = false;
  bool remove = false;
  bool share_link = false;
};


constexpr std::uint32_t packet_key_down = 3;
constexpr std::uint32_t packet_key_up = 4;
constexpr std::uint32_t packet_text = 23;
constexpr std::uint32_t packet_multi_controller = 12;
constexpr std::uint32_t packet_controller_first = 0x55000004; // arrival, touch, motion, battery
constexpr std::uint32_t packet_controller_last = 0x55000007;

guest_session::activity_e player_activity_of(std::uint32_t packet_type) {
  if (packet_type == packet_key_down || packet_type == packet_key_up ||
      packet_type == packet_text) {
    return guest_session::activity_e::keyboard;
  }
  if (packet_type == packet_multi_controller ||
      (packet_type >= packet_controller_first && packet_type <= packet_controller_last)) {
    return guest_session::activity_e::controller;
  }
  return guest_session::activity_e::mouse;
}

constexpr std::array<const char*, 3> player_codec_names{"h264", "hevc", "av1"};

guest_session::stream_info_t player_stream_facts(const stream::session::stream_info_t& live) {
  guest_session::stream_info_t facts;
  facts.width = live.width;
  facts.height = live.height;
  facts.fps = live.fps;
  facts.codec = player_codec_names[static_cast<std::size_t>(std::clamp(live.video_format, 0, 2))];
  facts.bitrate_kbps = live.bitrate_kbps;
  facts.goal = live.goal;
  facts.target_height = live.target.height;
  facts.target_fps = live.target.fps;
  facts.target_kbps = live.target.kbps;
  facts.limit = live.limit;
  facts.loss_pct = live.loss_percent;
  facts.encode_ms = live.encode_time;
  facts.sent_kbps = live.sent_kbps;
  return facts;
}

bool player_stays(const std::optional<guest_session::guest_t>& guest, const player_t& player,
                  bool hosting, guest_session::time_point_t now) {
  if (!guest || guest->state != guest_session::state_e::admitted ||
      guest->player_uuid != player.uuid) {
    return false;
  }
  return !player.session || (!guest->player_refused && hosting &&
                             webrtc_invites::store().is_active(guest->invite_id, now));
}

void apply_player_change(const player_change_t& change) {
  if (change.remove && change.share_link) {
    nvhttp::unpair_client(change.uuid);
    TF_LOG(info) << "Kestrove Player " << change.uuid
                 << ": share-link session ended, pairing removed";
    return;
  }
  if (change.remove) {
    // The record stays, disabled, so the player cannot stream until it is paired again.
    nvhttp::update_client(change.uuid, false, std::nullopt);
    TF_LOG(info) << "Kestrove Player " << change.uuid << ": guest ended, stream stopped";
    return;
  }
  if (change.mask_changed) {
    nvhttp::update_client(change.uuid, std::nullopt, change.mask);
  }
  if (change.paused_changed) {
    if (const auto cert = nvhttp::get_cert_by_uuid(change.uuid); !cert.empty()) {
      rtsp_stream::update_app_paused_by_cert(cert, change.paused);
    }
  }
}

} // namespace

player_table_t& player_table() {
  static player_table_t table;
  return table;
}

std::vector<std::string> take_session_players() {
  std::vector<std::string> uuids;
  auto& table = player_table();
  std::lock_guard lock{table.mutex};
  for (auto it = table.players.begin(); it != table.players.end();) {
    if (it->second.session) {
      uuids.push_back(it->second.uuid);
      it = table.players.erase(it);
    } else {
      ++it;
    }
  }
  return uuids;
}

bool session_player_alive(std::string_view guest_id, std::string_view uuid) {
  const auto guest = guest_session::registry().get(std::string{guest_id});
  const auto now = guest_now();
  if (uuid.empty() || !guest || guest->state != guest_session::state_e::admitted ||
      guest->player_uuid != uuid || guest->player_refused || !webrtc_invites::hosting().enabled()) {
    return false;
  }
  return webrtc_invites::store().is_active(guest->invite_id, now);
}

void player_input(std::string_view cert, std::uint32_t packet_type) {
  if (cert.empty()) {
    return;
  }
  std::string guest_id;
  {
    auto& table = player_table();
    std::lock_guard lg{table.mutex};
    const auto found = std::find_if(table.players.begin(), table.players.end(),
                                    [&](const auto& entry) { return entry.second.cert == cert; });
    if (found == table.players.end()) {
      return;
    }
    guest_id = found->first;
  }
  guest_session::registry().record_activity(guest_id, player_activity_of(packet_type), guest_now());
}

player_state_t player_state(const guest_session::guest_t& guest, bool gate_open) {
  const auto rights =
      gate_open ? guest.permissions : guest_session::with_input(guest.permissions, {});
  return player_state_t{
      .mask = player_link::player_mask(rights, gate_open && guest.owner),
      .paused = !gate_open && !guest.owner,
  };
}

void sync_players(std::chrono::system_clock::time_point now, bool hosting) {
  const auto guest_time = std::chrono::time_point_cast<std::chrono::microseconds>(now);
  std::vector<player_change_t> changes;
  {
    auto& table = player_table();
    std::lock_guard lg{table.mutex};
    const bool gate_open = app_gate_open().load();
    for (auto it = table.players.begin(); it != table.players.end();) {
      auto& player = it->second;
      const auto guest = guest_session::registry().get(it->first);
      if (!player_stays(guest, player, hosting, guest_time)) {
        changes.push_back({.uuid = player.uuid, .remove = true, .share_link = player.session});
        it = table.players.erase(it);
        continue;
      }
      const auto cert = nvhttp::get_cert_by_uuid(player.uuid);
      const auto live = cert.empty() ? std::nullopt : rtsp_stream::stream_info_by_cert(cert);
      guest_session::registry().set_stream(
          it->first, live ? std::optional{player_stream_facts(*live)} : std::nullopt);

      const auto state = player_state(*guest, gate_open);
      player_change_t change{.uuid = player.uuid,
                             .mask = state.mask,
                             .mask_changed = state.mask != player.mask,
                             .paused = state.paused,
                             .paused_changed = state.paused != player.paused,
                             .share_link = player.session};
      player.mask = state.mask;
      player.paused = state.paused;
      if (change.mask_changed || change.paused_changed) {
        changes.push_back(std::move(change));
      }
      ++it;
    }
  }
  for (const auto& change : changes) {
    apply_player_change(change);
  }
}

} // namespace webrtc_viewer
