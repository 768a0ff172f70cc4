// Which upgrade requests may open the lease WebSocket.
#include <cctype>

#include "core/utility.h"
#include "app_lease/app_lease.h"
#include "app_lease/app_token.h"

namespace app_lease {

namespace {

constexpr std::string_view lease_path = "/api/app/lease";
constexpr std::string_view subprotocol = "tallowfen-app-lease";

bool offers_subprotocol(std::string_view list) {
  while (true) {
    const auto comma = list.find(',');
    auto item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') {
      item.remove_prefix(1);
    }
    while (!item.empty() && item.back() == ' ') {
      item.remove_suffix(1);
    }
    if (item == subprotocol) {
      return true;
    }
    if (comma == std::string_view::npos) {
      return false;
    }
    list.remove_prefix(comma + 1);
  }
}

} // namespace

int check_upgrade(std::string_view method, std::string_view path, std::string_view upgrade,
                  std::string_view version, std::string_view key, std::string_view protocols,
                  bool has_origin, std::string_view remote, std::string_view token) {
  if (path != lease_path) {
    return 404;
  }
  if (method != "GET" || !util::iequals(upgrade, "websocket") || version != "13" || key.empty() ||
      protocols.empty() || !offers_subprotocol(protocols)) {
    return 400;
  }
  if (has_origin || !app_auth::is_loopback(remote)) {
    return 403;
  }
  if (!app_auth::verify(remote, token)) {
    return 401;
  }
  return 0;
}

} // namespace app_lease
