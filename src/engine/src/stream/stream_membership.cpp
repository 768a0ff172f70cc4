// How a stream session takes part in the rewind track and the coach: its participant keys,
// identity and rights, and the functions through which they reach the player.

#include <chrono>

#include "core/logging.h"
#include "guest/guest_session.h"
#include "guest/player_link.h"
#include "stream/host_hooks.h"
#include "stream/stream_session.h"

namespace stream::session {

namespace {

constexpr std::string_view default_name = "Kestrove Player";

std::string name_of(const session_t& session) {
  return session.client_name.empty() ? std::string{default_name} : session.client_name;
}

std::uint64_t host_us_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count() /
                                    1000);
}

// Friends of a cloud owner may see history from before they joined. A guest whose ticket
// names its device is a friend only when it is the owner on another device; a cloud player
// the registry does not know, or one without a device key, counts as a friend.
bool is_rewind_friend(const session_t& session, bool owner, const std::string& cloud_id) {
  if (owner || cloud_id.empty()) {
    return false;
  }
  const auto guest =
      guest_session::registry().by_player(player_link::cert_sha256(session.client_cert));
  if (guest && !guest->device_key.empty()) {
    return guest->owner;
  }
  return true;
}

} // namespace

coach::identity_t coach_identity(const session_t& session, std::uint32_t permissions) {
  coach::identity_t identity;
  identity.key = session.coach_key;
  identity.name = name_of(session);
  identity.role = (permissions & 0x1) ? 1 : (session.has_cloud_id ? 2 : 3);
  identity.allowed = (permissions & 0x300) == 0x300;
  identity.capable = true;
  return identity;
}

rewind_track::viewer_info_t rewind_info(const session_t& session, std::uint32_t permissions) {
  rewind_track::viewer_info_t viewer;
  viewer.id = session.rewind_viewer_id;
  viewer.name = name_of(session);
  viewer.owner = (permissions & 0x1) != 0;
  viewer.account = stream::cloud_id_of_cert(session.client_cert);
  viewer.is_friend = is_rewind_friend(session, viewer.owner, viewer.account);
  viewer.may_rewind = (permissions & 0x40) != 0;
  viewer.may_clip = (permissions & 0x80) != 0;
  viewer.gamestream = true;
  viewer.joined_us = session.rewind_joined_at;
  return viewer;
}

void join_rewind(session_t& session) {
  if (!(session.agreed_caps & 0x100) || session.client_cert.empty()) {
    return;
  }
  session.rewind_viewer_id = "player:" + player_link::cert_sha256(session.client_cert);
  session.rewind_joined_at = host_us_now();
  session.rewind_link = std::make_shared<session_t::rewind_link_t>();
  session.rewind_link->session = &session;

  rewind_track::viewer_sink_t sink;
  sink.message = [link = session.rewind_link](const std::vector<std::uint8_t>& bytes) {
    auto message = rewind_track::gamestream_message(bytes);
    if (!message) {
      return;
    }
    std::lock_guard lg{link->mutex};
    if (link->session) {
      queue_tallowfen_message(*link->session, message->first, std::move(message->second));
    }
  };

  std::uint32_t permissions;
  {
    std::lock_guard lg{session.state_mutex};
    permissions = session.permissions;
  }
  rewind_track::attach_viewer(rewind_info(session, permissions), std::move(sink));
  rewind_track::page_message(
      session.rewind_viewer_id,
      rewind_track::encode_page_message({.kind = rewind_track::page_kind::state_request}));
}

void leave_rewind(session_t& session) {
  if (session.rewind_viewer_id.empty()) {
    return;
  }
  rewind_track::detach_viewer(session.rewind_viewer_id);
  if (session.rewind_link) {
    std::lock_guard lg{session.rewind_link->mutex};
    session.rewind_link->session = nullptr;
  }
}

void join_coach(session_t& session) {
  if (!(session.agreed_caps & 0x200)) {
    return;
  }
  const auto digest =
      session.client_cert.empty() ? std::string{} : player_link::cert_sha256(session.client_cert);
  session.coach_key = "player:" + (digest.empty() ? session.input_identity : digest);
  session.has_cloud_id =
      !session.client_cert.empty() && !stream::cloud_id_of_cert(session.client_cert).empty();

  std::lock_guard lg{session.state_mutex};
  auto identity = coach_identity(session, session.permissions);
  // The capture raises the coach's view of the captured frame on the session's mailbox.
  coach::view_event_t view = session.mail->event<input::touch_port_t>(mail::coach_view);
  session.coach_joined = session.coach_member.begin(
      identity, std::move(view),
      [s = &session](std::uint16_t type, bool, const std::vector<std::uint8_t>& bytes) {
        queue_tallowfen_message(*s, type, bytes);
      },
      [s = &session]() -> std::size_t {
        std::lock_guard outbox_lock{s->outbox.mutex};
        std::size_t total = 0;
        for (const auto& message : s->outbox.messages) {
          total += message.second.size();
        }
        return total;
      });
  if (!session.coach_joined) {
    TF_LOG(info) << "Coach: " << session.client_name << " not joined (32 people already)";
  }
}

} // namespace stream::session
