#pragma once
// Real network services for the host integration tests, each in network namespaces the
// test makes and removes itself, so nothing multicasts on the machine's own interfaces:
//  - a UPnP gateway: miniupnpd in a gateway namespace between a LAN and a WAN namespace;
//  - mDNS: the shared responder (a private D-Bus with avahi-daemon) of the test support.
// Daemons are children of the test, stopped by their process ids.

#include "host_commands.h"
#include "host_daemon.h"
#include "mdns_responder.h"
#include "netns_guard.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host_services {

// LAN 10.214.0.2 (fd14::2) <-> gateway 10.214.0.1 (fd14::1) | 11.0.0.1 <-> WAN 11.0.0.2.
// The WAN side needs a public-looking address or miniupnpd refuses to forward; it lives only
// on a veth pair between namespaces that have no link to the machine's network.
class upnp_gateway_t {
public:
  struct options_t {
    bool secure_mode = true;
    bool ipv6 = false;
    // miniupnpd lease file lines ("TCP:48010:10.214.0.9:48010:0:desc"; time 0 = permanent),
    // loaded as existing mappings when the daemon starts.
    std::vector<std::string> leases;
  };

  upnp_gateway_t(const std::filesystem::path& dir, options_t options);
  ~upnp_gateway_t();

  // Empty when everything came up; otherwise what failed.
  const std::optional<std::string>& failure() const { return failure_; }
  const std::string& lan_namespace() const { return lan_; }
  static constexpr const char* lan_address = "10.214.0.2";
  static constexpr const char* external_address = "11.0.0.1";

  // Starts or stops miniupnpd (the gateway disappears and comes back).
  bool start_daemon();
  void stop_daemon();
  std::string daemon_log() const;

  // `upnpc -l` from the LAN, straight at the gateway's description.
  std::string list_mappings() const;
  // The gateway's IPv6 pinhole rules as nftables shows them.
  std::string firewall_rules() const;

private:
  std::filesystem::path dir_;
  options_t options_;
  std::string lan_, gw_, wan_;
  std::optional<std::string> failure_;
  std::unique_ptr<daemon_t> daemon_;
};

} // namespace host_services
