#pragma once
// UPnP port mappings: the engine's service ports are forwarded by the local network's
// internet gateway (and IPv6 pinholes opened when running dual stack), renewed every two
// minutes and removed at shutdown. The UPnP library stays out of this header.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common.h"

namespace upnp {

// One port forwarding; the external and internal port are always the same number.
struct mapping_t {
  struct port_t {
    std::string external; // decimal
    std::string internal; // decimal
    std::string protocol; // "TCP" or "UDP"
  } port;
  std::string description;
};

// What the host's endpoint list shows of UPnP.
struct status_t {
  bool all_mapped = false;      // every mapping of the latest pass succeeded
  std::string external_address; // as the gateway reports it; empty when it did not tell
};

// The gateway's validity, as reported for the discovered devices.
enum igd_status_e : int {
  NO_IGD = 0,
  CONNECTED_IGD = 1,
  PRIVATE_IGD = 2, // connected, but its external address is a private one
  DISCONNECTED_IGD = 3,
  UPNP_DEVICE_NOT_IGD = 4,
};

// Null when the upnp option is off. Otherwise the mapping thread runs until the
// process-wide "shutdown" event; releasing the guard waits for it and the final unmapping.
[[nodiscard]] std::unique_ptr<platf::deinit_t> start();

// A copy of the published status; any thread.
status_t status();

// 1, 2 and 3 are gateways the engine maps ports on.
bool is_valid_igd(igd_status_e status);
// The text logged for a status ("Unknown status" for a value outside the table).
const char* igd_status_text(int status);

// The mapping table for the present configuration, in mapping order.
std::vector<mapping_t> mapping_table();

// The UPnP library in use reports 0 none, 1 connected, 2 not connected, 3 not a gateway,
// and tells nothing of a private external address; this maps its answer (and what the
// gateway said its external address is) onto igd_status_e.
igd_status_e from_library_status(int library_status, bool private_external_address);
// True for IPv4 addresses that cannot be reached from the internet (private, shared,
// loopback, link-local, documentation, benchmarking, multicast and reserved ranges).
bool is_reserved_ipv4(std::string_view address);

// What one mapping does with the answer to its look-up.
enum class lookup_action_e {
  keep_static,      // our permanent entry: left alone, counts as mapped
  replace_conflict, // another host's entry: delete it, then add ours
  renew,            // our entry with a lease left: add again
  add_new,          // no such entry (714)
  add_unauthorized, // the look-up was refused (606): add with a lease anyway
  add_permanent,    // any other look-up failure: add a permanent entry, no retry
};
lookup_action_e plan_mapping(int lookup_code, std::string_view entry_client,
                             std::string_view lan_address, std::string_view remaining_lease);

namespace detail {
// start() with another pause between passes (the engine uses two minutes).
[[nodiscard]] std::unique_ptr<platf::deinit_t> start(std::chrono::milliseconds pass_interval);
} // namespace detail

} // namespace upnp
