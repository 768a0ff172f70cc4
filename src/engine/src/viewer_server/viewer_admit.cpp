// Admission of a browser viewer: its invite token, the guest it names, the invite's and the
// host's limits, and whether the host can serve it now; and the mark that makes it live.
#include <chrono>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/crypto.h"
#include "core/log_gate.h"
#include "core/log_text.h"
#include "core/logging.h"
#include "guest/guest_reports.h"
#include "guest/guest_session.h"
#include "guest/invite_file.h"
#include "guest/webrtc_invites.h"
#include "app_lease/app_lease.h"
#include "video/video_probe.h"
#include "viewer_server/viewer_admit.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_record/viewer_record.h"

namespace webrtc_viewer {

namespace {

constexpr std::size_t id_bytes = 16;

// Two lower-case hex digits per byte, high nibble first; empty when no random bytes came.
std::string random_viewer_id() {
  const auto bytes = crypto::rand(id_bytes);
  if (!bytes || bytes->size() != id_bytes) {
    return {};
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string id;
  id.reserve(id_bytes * 2);
  for (const char c : *bytes) {
    const auto byte = static_cast<unsigned char>(c);
    id += digits[byte >> 4];
    id += digits[byte & 0xF];
  }
  return id;
}

offer_result_t refusal(int status, std::string body) {
  return {status, std::move(body), {}};
}

// A guest that reconnects with its own invite's token: its older viewers leave the table
// before the limits are counted. Checking the token here counts no failure, since the
// admission that follows counts it.
std::vector<std::shared_ptr<viewer_t>> take_replaced(manager_t& manager, std::string_view token,
                                                     const std::string& address,
                                                     const guest_session::guest_t& guest) {
  std::vector<std::shared_ptr<viewer_t>> replaced;
  webrtc_invites::invite_info_t invite;
  const auto checked = webrtc_invites::store().check(token, address, guest_now(), invite);
  if (checked != webrtc_invites::admit_status_e::admitted || invite.id != guest.invite_id) {
    return replaced;
  }
  std::lock_guard lg{manager.mutex};
  for (auto it = manager.viewers.begin(); it != manager.viewers.end();) {
    if (it->second->guest.guest_id == guest.id) {
      replaced.push_back(std::move(it->second));
      it = manager.viewers.erase(it);
    } else {
      ++it;
    }
  }
  return replaced;
}

// Steps after the invite's slot was taken: the guest's state, hosting and capture.
std::optional<offer_result_t> late_refusal(const guest_record_t& record) {
  std::optional<guest_session::guest_t> guest;
  if (!record.guest_id.empty()) {
    guest = guest_session::registry().get(record.guest_id);
  }
  if (const auto denial = guest_session::media_denial(record.guest_id, guest, record.invite)) {
    return refusal(403, std::string{*denial});
  }
  if (!webrtc_invites::hosting().enabled()) {
    return refusal(409, app_lease::present()
                            ? "The host isn't hosting right now."
                            : "Kestrove isn't open on the host PC. Open Kestrove there to share.");
  }
  if (const auto readiness = video::capture_readiness();
      readiness != video::capture_readiness_e::ready) {
    const std::string text{video::to_string(readiness)};
    TF_LOG(warning) << log_prefix(record) << ": refused, the host cannot capture (" << text << ")";
    return refusal(503, "host_unavailable:" + text);
  }
  return std::nullopt;
}

} // namespace

std::optional<offer_result_t> admit(manager_t& manager, std::string_view token, std::string address,
                                    std::string_view guest_id, std::shared_ptr<viewer_t>& out) {
  out = std::make_shared<viewer_t>();
  auto& viewer = *out;
  viewer.guest.self = out;
  viewer.guest.id = random_viewer_id();
  viewer.guest.address = std::move(address);
  viewer.guest.guest_id = std::string{guest_id};
  if (viewer.guest.id.empty()) {
    TF_LOG(error) << log_prefix(viewer.guest) << ": no random bytes for a viewer id";
    return refusal(503, "The host cannot take viewers right now.");
  }

  if (!viewer.guest.guest_id.empty()) {
    if (const auto guest = guest_session::registry().get(viewer.guest.guest_id)) {
      viewer.guest.owner.store(guest->owner);
    }
    if (const auto guest = guest_session::registry().get(viewer.guest.guest_id)) {
      auto replaced = take_replaced(manager, token, viewer.guest.address, *guest);
      if (!replaced.empty()) {
        TF_LOG(info) << "WebRTC guest [" << logging::escaped(guest->name)
                     << "]: new connection replaces the previous one";
        manager.wake.notify_all();
        manager.finish(replaced);
      }
    }
  }

  {
    std::lock_guard lg{manager.mutex};
    if (manager.stopping) {
      return refusal(503, "The host is shutting down.");
    }
    const auto [status, invite] = webrtc_invites::store().admit(
        token, viewer.guest.address, static_cast<int>(manager.viewers.size()),
        config::webrtc.webrtc_max_viewers, guest_now());
    switch (status) {
    case webrtc_invites::admit_status_e::admitted:
      viewer.guest.invite = invite;
      viewer.supervision.seq = ++manager.next_seq;
      manager.viewers.emplace(viewer.guest.id, out);
      break;
    case webrtc_invites::admit_status_e::rate_limited:
      if (const auto count = logging::peer_line_gate().tick("invite rate", viewer.guest.address)) {
        TF_LOG(warning) << log_prefix(viewer.guest) << ": too many invalid invite tokens, rejecting"
                        << logging::times_since_last(*count);
      }
      return refusal(429, "Too many invalid attempts. Try again later.");
    case webrtc_invites::admit_status_e::bad_token:
      if (const auto count =
              logging::peer_line_gate().tick("invite refused", viewer.guest.address)) {
        TF_LOG(info) << log_prefix(viewer.guest) << ": invalid, expired or revoked invite"
                     << logging::times_since_last(*count);
      }
      return refusal(401, "This invite link is invalid, expired or revoked.");
    case webrtc_invites::admit_status_e::invite_full:
      return refusal(503, "This invite already has the maximum number of viewers.");
    case webrtc_invites::admit_status_e::host_full:
      return refusal(503, "The host already has the maximum number of viewers.");
    }
  }

  if (auto refused = late_refusal(viewer.guest)) {
    bool still_ours = false;
    {
      std::lock_guard lg{manager.mutex};
      still_ours = manager.viewers.erase(viewer.guest.id) > 0;
    }
    manager.wake.notify_all();
    // Ending every viewer meanwhile took it out and gave its slot back already.
    if (still_ours) {
      webrtc_invites::store().release(viewer.guest.invite);
    }
    return refused;
  }
  return std::nullopt;
}

void mark_ready(manager_t& manager, const std::shared_ptr<viewer_t>& viewer, std::string_view kind) {
  {
    std::lock_guard lg{manager.mutex};
    viewer->supervision.ready = true;
    viewer->supervision.ready_at = std::chrono::steady_clock::now();
  }
  manager.wake.notify_all();
  TF_LOG(info) << log_prefix(viewer->guest) << ": admitted with invite " << viewer->guest.invite
               << " (" << kind << ")";
}

} // namespace webrtc_viewer
