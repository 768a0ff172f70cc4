// Stream authorization, its re-check at the hand-over to the RTSP server, the denial reply
// of /launch, /resume and /cancel, and the share-link session clients.
#include "gamestream/nvhttp_authorization.h"

#include <openssl/x509.h>

#include "app_lease/app_lease.h"
#include "core/logging.h"
#include "gamestream/nvhttp_internal.h"
#include "gamestream/process.h"
#include "stream/rtsp.h"
#include "core/uuid.h"
#include "guest/webrtc_invites.h"

namespace nvhttp {

namespace {

session_guard_t session_guard_fn;

// Caller holds client_auth_mutex(). The first record in registry order wins.
const named_cert_t* record_of_peer(const http_server::endpoint_t& peer) {
  auto it = verified_connections.find(peer);
  return it == verified_connections.end() ? nullptr : find_client_by_cert(it->second.cert);
}

// The checks after the identity, in their order: rights, the desktop app, the guest session.
void check_rights_and_presence(stream_authorization_t& auth, stream_request_e kind,
                               const std::string& guest_id, const std::string& uuid) {
  check_stream_capability(auth, kind);
  require_app_presence(auth, kind);
  require_live_session(auth, guest_id, uuid);
}

} // namespace

std::mutex& session_guard_mutex() {
  static std::mutex m;
  return m;
}

bool fill_client_identity(stream_authorization_t& auth, const named_cert_t* record,
                          std::string_view denial) {
  if (!record || !record->enabled) {
    auth.status = 401;
    auth.message = denial;
    return false;
  }
  auth.cert = record->cert;
  auth.name = record->name;
  auth.permissions = record->permissions;
  return true;
}

void check_stream_capability(stream_authorization_t& auth, stream_request_e kind) {
  bool allowed = false;
  switch (kind) {
  case stream_request_e::launch:
    auth.message = "This client is not allowed to launch applications";
    allowed = auth.permissions & client_perm::launch;
    break;
  case stream_request_e::resume:
    auth.message = "This client is not allowed to join the running application";
    allowed = auth.permissions & (client_perm::launch | client_perm::join);
    break;
  case stream_request_e::cancel:
    auth.message = "This client is not allowed to quit applications";
    allowed = auth.permissions & client_perm::launch;
    break;
  }
  if (allowed) {
    auth.status = 200;
    auth.message.clear();
  } else {
    auth.status = 403;
  }
}

void require_app_presence(stream_authorization_t& auth, stream_request_e kind) {
  if (kind != stream_request_e::cancel && auth.status == 200 && !app_lease::present()) {
    auth.status = 503;
    auth.message = app_closed_text;
  }
}

void require_live_session(stream_authorization_t& auth, std::string_view guest_id,
                          std::string_view uuid) {
  if (!guest_id.empty() && auth.status != 401 && !session_alive(guest_id, uuid)) {
    auth.status = 401;
    auth.message = guest_session_ended_text;
  }
}

bool host_is_hosting() {
  return webrtc_invites::hosting().enabled();
}

std::string client_uuid_of_cert(const std::string& cert) {
  std::lock_guard auth{client_auth_mutex()};
  const auto* record = find_client_by_cert(cert);
  return record ? record->uuid : std::string{};
}

stream_authorization_t authorize_stream_request(const http_server::endpoint_t& peer,
                                                stream_request_e kind) {
  stream_authorization_t auth;
  std::string guest_id;
  std::string uuid;
  {
    std::lock_guard lock{client_auth_mutex()};
    if (!fill_client_identity(auth, record_of_peer(peer), not_authorized_text)) {
      return auth;
    }
    const auto* record = record_of_peer(peer);
    guest_id = record->session_guest_id;
    uuid = record->uuid;
  }
  check_rights_and_presence(auth, kind, guest_id, uuid);
  return auth;
}

stream_authorization_t reauthorize_launch_session(rtsp_stream::launch_session_t& session,
                                                  stream_request_e kind) {
  stream_authorization_t auth;
  std::string guest_id;
  std::string uuid;
  {
    std::lock_guard lock{client_auth_mutex()};
    const auto* record = find_client_by_cert(session.client_cert);
    if (!fill_client_identity(auth, record, unpaired_meanwhile_text)) {
      auth.name = session.client_name;
      return auth;
    }
    guest_id = record->session_guest_id;
    uuid = record->uuid;
  }
  check_rights_and_presence(auth, kind, guest_id, uuid);

  if (kind == stream_request_e::resume && auth.status == 200 &&
      !(auth.permissions & client_perm::launch)) {
    const bool may_join_desktop = (auth.permissions & client_perm::join) && host_is_hosting();
    if (proc::proc.running() <= 0 && !may_join_desktop) {
      auth.status = 403;
      auth.message = not_hosting_text;
    }
  }
  if (auth.status == 200) {
    session.permissions = auth.permissions;
  }
  return auth;
}

stream_authorization_t raise_launch_session(std::shared_ptr<rtsp_stream::launch_session_t> session,
                                            stream_request_e kind) {
  // Held across the re-check and the hand-over: a disable or unpair lands either before
  // (refused here) or after (and then ends the stream by certificate).
  std::lock_guard change{client_change_mutex()};
  auto auth = reauthorize_launch_session(*session, kind);
  if (auth.status == 200) {
    if (!rtsp_stream::launch_session_raise(session)) {
      auth.status = 503;
      auth.message = not_handed_over_text;
    }
  }
  if (auth.status != 200) {
    TF_LOG(warning) << "Refusing stream for " << session->client_name << ": " << auth.message;
  }
  return auth;
}

void put_stream_denial(pt::ptree& tree, const stream_authorization_t& auth,
                       const std::string& key) {
  tree.put(key, 0);
  tree.put("root.<xmlattr>.status_code", auth.status);
  tree.put("root.<xmlattr>.status_message", auth.message);
}

void write_stream_denial(const http_server::response_ptr& response,
                         const stream_authorization_t& auth, const std::string& key) {
  TF_LOG(warning) << "Refusing GameStream request from "
                  << (auth.name.empty() ? std::string{"unknown client"} : auth.name) << ": "
                  << auth.message;
  pt::ptree tree;
  put_stream_denial(tree, auth, key);
  respond(response, tree);
}

// --- Session clients -----------------------------------------------------------------------

void set_session_guard(session_guard_t guard) {
  session_guard_t old;
  {
    std::lock_guard lock{session_guard_mutex()};
    old = std::exchange(session_guard_fn, std::move(guard));
  }
}

bool session_alive(std::string_view guest_id, std::string_view uuid) {
  session_guard_t guard;
  {
    std::lock_guard lock{session_guard_mutex()};
    guard = session_guard_fn;
  }
  return guard && guard(guest_id, uuid);
}

std::variant<std::string, pair_session_error_e> pair_session_client(const std::string& name,
                                                                    const std::string& cert_pem,
                                                                    std::uint32_t bits,
                                                                    const std::string& guest_id) {
  auto parsed = crypto::x509(cert_pem);
  if (!parsed || guest_id.empty()) {
    return pair_session_error_e::invalid;
  }
  std::string existing;
  {
    std::lock_guard change{client_change_mutex()};
    std::lock_guard auth{client_auth_mutex()};
    for (const auto& record : client_root.named_devices) {
      auto stored = crypto::x509(record.cert);
      if (!stored || X509_cmp(stored.get(), parsed.get()) != 0) {
        continue;
      }
      if (record.session_guest_id != guest_id) {
        return pair_session_error_e::already_paired;
      }
      existing = record.uuid;
      break;
    }
    if (existing.empty()) {
      named_cert_t record;
      record.name = name;
      record.cert = crypto::pem(parsed);
      record.uuid = uuid_util::uuid_t::generate().string();
      record.enabled = true;
      record.permissions = normalize_permissions(bits);
      record.session_guest_id = guest_id;
      const auto uuid = record.uuid;
      client_root.named_devices.push_back(std::move(record));
      rebuild_client_cert_chain();
      TF_LOG(info) << "Paired Kestrove Player " << name << " for share-link guest " << guest_id
                   << " (this session only)";
      return uuid;
    }
  }
  update_client(existing, std::nullopt, bits);
  return existing;
}

std::string session_guest_of(const std::string& uuid) {
  std::lock_guard auth{client_auth_mutex()};
  for (const auto& record : client_root.named_devices) {
    if (record.uuid == uuid) {
      return record.session_guest_id;
    }
  }
  return {};
}

std::vector<std::string> session_guests() {
  std::lock_guard auth{client_auth_mutex()};
  std::vector<std::string> guests;
  for (const auto& record : client_root.named_devices) {
    if (!record.session_guest_id.empty()) {
      guests.push_back(record.session_guest_id);
    }
  }
  return guests;
}

std::pair<bool, std::uint32_t> unpair_session_clients() {
  std::vector<std::string> uuids;
  {
    std::lock_guard auth{client_auth_mutex()};
    for (const auto& record : client_root.named_devices) {
      if (!record.session_guest_id.empty()) {
        uuids.push_back(record.uuid);
      }
    }
  }
  bool removed = false;
  std::uint32_t ended = 0;
  for (const auto& uuid : uuids) {
    auto [gone, count] = unpair_client(uuid);
    removed = removed || gone;
    ended += count;
  }
  if (removed) {
    TF_LOG(info) << "Removed " << uuids.size() << " share-link Kestrove Player pairing(s)";
  }
  return {removed, ended};
}

bool session_client_app(const proc::ctx_t& app) {
  return app.name == "Desktop";
}

} // namespace nvhttp
