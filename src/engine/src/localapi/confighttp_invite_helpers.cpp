// An invite's JSON and the local address a link points at.
#include <chrono>

#include <boost/asio/ip/address.hpp>

#include "guest/guest_permissions.h"
#include "guest/links/presence.h"
#include "localapi/confighttp_invite_helpers.h"
#include "net/network.h"

namespace confighttp {

namespace {

std::int64_t unix_seconds(webrtc_invites::time_point_t time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Neither unspecified nor loopback: an address another device could reach us on.
bool usable_local(const boost::asio::ip::address& address) {
  if (address.is_v6()) {
    return !address.is_loopback() && !address.is_unspecified();
  }
  const auto v4 = address.to_v4().to_uint();
  return v4 != 0 && (v4 >> 24) != 127;
}

} // namespace

nlohmann::json webrtc_invite_to_json(const webrtc_invites::invite_info_t& invite) {
  return {
      {"id", invite.id},
      {"label", invite.label},
      {"created", unix_seconds(invite.created)},
      {"expires", unix_seconds(invite.expires)},
      {"max_viewers", invite.max_viewers},
      {"active_viewers", invite.active},
      {"role", std::string{guest_session::preset_name(invite.permissions)}},
      {"permissions", guest_session::permissions_json(invite.permissions)},
      {"require_approval", invite.require_approval},
      {"personal", invite.personal},
      {"downgraded", invite.downgraded},
  };
}

std::string guest_local_address(const https_request_t& request) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(request->local.address, ec);
  if (ec) {
    address = boost::asio::ip::address_v4::any();
  }
  address = net::normalize_address(address);
  if (usable_local(address)) {
    return net::addr_to_normalized_string(address);
  }
  for (const auto& endpoint : player_link::current_endpoints()) {
    if (endpoint.kind == "lan") {
      return endpoint.address;
    }
  }
  return {};
}

} // namespace confighttp
