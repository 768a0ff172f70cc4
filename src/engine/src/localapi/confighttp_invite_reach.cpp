// The choice of a new invite link's target and the reach check of its host.
#include "localapi/confighttp_invite_reach.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address.hpp>

#include "net/network.h"

namespace confighttp::invite_reach {

namespace {

bool host_ends_with_no_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) {
    return false;
  }
  return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

} // namespace

std::variant<plan_t, std::string> plan_link(const nlohmann::json& body, const facts_t& facts) {
  if (facts.allowed == "pc") {
    return std::string{"Guest links are unavailable while guest access is restricted to this PC"};
  }
  if (facts.allowed != "wan" && (body.value("link", false) || body.value("funnel", false))) {
    return std::string{
        "Internet guest access must be enabled and applied before creating a cloud or Funnel "
        "invite"};
  }
  if (!facts.link_origin.empty()) {
    // Under the link server unless the body names another way in.
    const bool by_default = !body.contains("host") && !body.value("funnel", false);
    if (body.value("link", by_default)) {
      return plan_t{.via = via_e::link_origin, .host = {}};
    }
  }
  if (body.value("link", false)) {
    return std::string{"The Kestrove link is not online"};
  }
  if (body.value("funnel", false)) {
    return plan_t{.via = via_e::funnel, .host = {}};
  }
  auto host = body.value("host", std::string{});
  if (!host.empty()) {
    return plan_t{.via = via_e::host, .host = std::move(host)};
  }
  return plan_t{.via = via_e::found, .host = {}};
}

bool reachable(std::string_view host, std::string_view allowed) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host_ends_with_no_case(host, "localhost") &&
      (host.size() == 9 || host[host.size() - 10] == '.')) {
    return false;
  }
  boost::system::error_code ec;
  const auto parsed = boost::asio::ip::make_address(std::string{host}, ec);
  if (ec) {
    return true; // a DNS name: whoever follows the link resolves it
  }
  const auto address = net::normalize_address(parsed);
  if (address.is_loopback() || address.is_unspecified() || address.is_multicast()) {
    return false;
  }
  return net::from_address(address) <= net::from_enum_string(allowed);
}

} // namespace confighttp::invite_reach
