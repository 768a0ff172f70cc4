// UPnP port mappings through the miniupnpc library: one thread maps the table every pass,
// opens IPv6 pinholes when dual stack, publishes the status and unmaps at shutdown.
#include "system/upnp.h"

#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <thread>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include "config/config.h"
#include "core/globals.h"
#include "core/logging.h"
#include "net/network.h"
#include "guest/webtransport.h"

using namespace std::literals;

namespace upnp {
namespace {

constexpr auto pass_interval = 120s;
constexpr int discovery_delay_ms = 2000;
constexpr unsigned char discovery_ttl = 2;
constexpr const char* lease_duration = "3600";
constexpr const char* permanent_lease = "0";
constexpr int error_not_authorized = 606;
constexpr int error_no_such_entry = 714;
// Text buffer of an IPv6 address, as the gateway look-up fills it.
constexpr int lan_address_size = 46;

std::mutex status_mutex;
status_t current_status;

void set_status(bool all_mapped, std::string external_address) {
  std::lock_guard lock{status_mutex};
  current_status = {all_mapped, std::move(external_address)};
}

struct devlist_free_t {
  void operator()(UPNPDev* list) const { freeUPNPDevlist(list); }
};
using devlist_t = std::unique_ptr<UPNPDev, devlist_free_t>;

// The gateway's URLs, freed with the library's FreeUPNPUrls.
class urls_t {
public:
  urls_t() = default;
  ~urls_t() { FreeUPNPUrls(&urls); }
  urls_t(const urls_t&) = delete;
  urls_t& operator=(const urls_t&) = delete;
  UPNPUrls urls{};
};

bool shutdown_raised() {
  return mail::man->event<bool>(mail::shutdown)->peek();
}

// The validity of the first usable gateway among devices; fills urls, data and this host's
// address towards it.
igd_status_e UPNP_GetValidIGDStatus(UPNPDev* devices, UPNPUrls* urls, IGDdatas* data,
                                    std::array<char, lan_address_size>& lan_address) {
  int library_status = UPNP_GetValidIGD(devices, urls, data, lan_address.data(),
                                        static_cast<int>(lan_address.size()));
  bool private_external = false;
  if (library_status == 1) {
    // Newer library versions tell a gateway behind another NAT apart; ask the same way.
    std::array<char, 64> external{};
    private_external = UPNP_GetExternalIPAddress(urls->controlURL, data->first.servicetype,
                                                 external.data()) == UPNPCOMMAND_SUCCESS &&
                       external[0] != '\0' && is_reserved_ipv4(external.data());
  }
  return from_library_status(library_status, private_external);
}

class deinit_t : public platf::deinit_t {
public:
  explicit deinit_t(std::chrono::milliseconds interval)
      : mappings_{mapping_table()}, interval_{interval} {
    upnp_thread_ = std::jthread{[this] { upnp_thread_proc(); }};
  }

  ~deinit_t() override {
    // The thread ends once the "shutdown" event is raised.
    if (upnp_thread_.joinable()) {
      upnp_thread_.join();
    }
  }

private:
  void upnp_thread_proc();
  bool map_upnp_port(const IGDdatas& data, const UPNPUrls& urls, const std::string& lan_address,
                     const mapping_t& mapping);
  bool create_ipv6_pinholes();
  void unmap_all_upnp_ports(const UPNPUrls& urls, const IGDdatas& data);

  std::vector<mapping_t> mappings_;
  std::chrono::milliseconds interval_;
  std::jthread upnp_thread_;
};

void deinit_t::upnp_thread_proc() {
  platf::set_thread_name("upnp");
  auto shutdown_event = mail::man->event<bool>(mail::shutdown);
  auto family =
      net::get_effective_address_family(net::af_from_enum_string(config::brindlow.address_family));

  bool last_pass_valid = false;
  // The URLs and gateway data of the last valid pass, for the final unmapping.
  std::unique_ptr<urls_t> kept_urls;
  IGDdatas kept_data{};

  while (true) {
    bool pass_valid = false;
    int discover_error = 0;
    devlist_t devices{upnpDiscover(discovery_delay_ms, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0,
                                   discovery_ttl, &discover_error)};
    if (!devices || discover_error != UPNPDISCOVER_SUCCESS) {
      TF_LOG(warning) << "Couldn't discover any IPv4 UPNP devices";
      set_status(false, {});
    } else {
      for (auto* device = devices.get(); device != nullptr; device = device->pNext) {
        TF_LOG(debug) << "Found device: " << device->descURL;
      }
      auto urls = std::make_unique<urls_t>();
      IGDdatas data{};
      std::array<char, lan_address_size> lan{};
      auto igd_status = UPNP_GetValidIGDStatus(devices.get(), &urls->urls, &data, lan);
      if (!is_valid_igd(igd_status)) {
        TF_LOG(error) << igd_status_text(igd_status);
        set_status(false, {});
      } else {
        std::string lan_address{lan.data()};
        TF_LOG(debug) << "Found valid IGD device: " << urls->urls.rootdescURL;

        bool all_mapped = true;
        for (auto& mapping : mappings_) {
          if (shutdown_event->peek()) {
            break;
          }
          all_mapped = map_upnp_port(data, urls->urls, lan_address, mapping) && all_mapped;
        }

        std::array<char, 64> external{};
        std::string external_address;
        if (UPNP_GetExternalIPAddress(urls->urls.controlURL, data.first.servicetype,
                                      external.data()) == UPNPCOMMAND_SUCCESS) {
          external_address = external.data();
        }
        set_status(all_mapped, std::move(external_address));

        if (!last_pass_valid) {
          TF_LOG(info) << "Completed UPnP port mappings to " << lan_address << " via "
                       << urls->urls.rootdescURL;
        }
        if (family == net::both && create_ipv6_pinholes() && !last_pass_valid) {
          TF_LOG(info) << "Successfully opened IPv6 pinholes on the IGD";
        }
        kept_urls = std::move(urls);
        kept_data = data;
        pass_valid = true;
      }
    }
    last_pass_valid = pass_valid;
    devices.reset();

    // A stopped event would return at once, every time: treat it as the end too.
    if (!shutdown_event->running() || shutdown_event->view(interval_)) {
      break;
    }
  }

  set_status(false, {});
  if (last_pass_valid && kept_urls) {
    TF_LOG(info) << "Unmapping UPNP ports...";
    unmap_all_upnp_ports(kept_urls->urls, kept_data);
  }
}

bool deinit_t::map_upnp_port(const IGDdatas& data, const UPNPUrls& urls,
                             const std::string& lan_address, const mapping_t& mapping) {
  auto& [external_port, internal_port, protocol] = mapping.port;
  const char* service = data.first.servicetype;
  TF_LOG(debug) << "Checking for existing UPnP port mapping for " << external_port;

  // Sized above what the library writes into each.
  std::array<char, 64> client{};
  std::array<char, 16> entry_port{};
  std::array<char, 128> description{};
  std::array<char, 16> enabled{};
  std::array<char, 32> lease{};
  int code = UPNP_GetSpecificPortMappingEntry(
      urls.controlURL, service, external_port.c_str(), protocol.c_str(), nullptr, client.data(),
      entry_port.data(), description.data(), enabled.data(), lease.data());

  const char* lease_to_add = lease_duration;
  bool static_retry = true;
  switch (plan_mapping(code, client.data(), lan_address, lease.data())) {
  case lookup_action_e::keep_static:
    TF_LOG(debug) << "Static mapping entry found for " << external_port;
    return true;
  case lookup_action_e::replace_conflict:
    TF_LOG(warning) << "UPnP conflict detected with: " << client.data();
    if (int deleted = UPNP_DeletePortMapping(urls.controlURL, service, external_port.c_str(),
                                             protocol.c_str(), nullptr);
        deleted != UPNPCOMMAND_SUCCESS) {
      TF_LOG(error) << "Unable to delete conflicting UPnP port mapping: " << deleted;
      return false;
    }
    break;
  case lookup_action_e::renew:
    TF_LOG(debug) << "Mapping entry found for " << external_port << " (" << lease.data()
                  << " seconds remaining)";
    break;
  case lookup_action_e::add_new:
    TF_LOG(debug) << "Mapping entry not found for " << external_port;
    break;
  case lookup_action_e::add_unauthorized:
    TF_LOG(error) << "UPNP_GetSpecificPortMappingEntry() failed: " << code;
    break;
  case lookup_action_e::add_permanent:
    TF_LOG(error) << "UPNP_GetSpecificPortMappingEntry() failed: " << code;
    lease_to_add = permanent_lease;
    static_retry = false;
    break;
  }

  auto add = [&](const char* lease_text) {
    return UPNP_AddPortMapping(urls.controlURL, service, external_port.c_str(),
                               internal_port.c_str(), lan_address.c_str(),
                               mapping.description.c_str(), protocol.c_str(), nullptr, lease_text);
  };
  int added = add(lease_to_add);
  if (added != UPNPCOMMAND_SUCCESS && static_retry) {
    // Some gateways refuse leases and only keep permanent entries.
    TF_LOG(debug) << "Trying static mapping after failure: " << added;
    added = add(permanent_lease);
  }
  if (added != UPNPCOMMAND_SUCCESS) {
    TF_LOG(error) << "Failed to map " << protocol << ' ' << internal_port << ": " << added;
    return false;
  }
  TF_LOG(debug) << "Successfully mapped " << protocol << ' ' << internal_port;
  return true;
}

bool deinit_t::create_ipv6_pinholes() {
  int discover_error = 0;
  devlist_t devices{upnpDiscover(discovery_delay_ms, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 1,
                                 discovery_ttl, &discover_error)};
  if (!devices || discover_error != UPNPDISCOVER_SUCCESS) {
    TF_LOG(debug) << "Couldn't discover any IPv6 UPNP devices";
    return false;
  }
  urls_t urls;
  IGDdatas data{};
  std::array<char, lan_address_size> lan{};
  auto igd_status = UPNP_GetValidIGDStatus(devices.get(), &urls.urls, &data, lan);
  if (!is_valid_igd(igd_status)) {
    TF_LOG(debug) << "No valid IPv6 IGD: " << igd_status_text(igd_status);
    return false;
  }
  const char* firewall = urls.urls.controlURL_6FC;
  if (firewall == nullptr || *firewall == '\0') {
    TF_LOG(debug) << "IPv6 Firewall Control is not supported by the IGD";
    return false;
  }
  int firewall_enabled = 0;
  int pinhole_allowed = 0;
  if (int rc = UPNP_GetFirewallStatus(firewall, data.IPv6FC.servicetype, &firewall_enabled,
                                      &pinhole_allowed);
      rc != UPNPCOMMAND_SUCCESS) {
    TF_LOG(debug) << "Failed to get IPv6 firewall status: " << rc;
    return false;
  }
  TF_LOG(debug) << "UPnP IPv6 firewall control available. Firewall is "
                << (firewall_enabled ? "enabled" : "disabled") << ", pinhole is "
                << (pinhole_allowed ? "allowed" : "disallowed");
  if (!pinhole_allowed) {
    TF_LOG(debug) << "IPv6 pinholes are not allowed by the IGD";
    return false;
  }

  bool all_opened = true;
  for (auto& mapping : mappings_) {
    if (shutdown_raised()) {
      break;
    }
    auto& [_, internal_port, protocol] = mapping.port;
    // The gateway's identifier of the pinhole is not needed: it lapses with its lease.
    std::array<char, 16> unique_id{};
    int rc = UPNP_AddPinhole(firewall, data.IPv6FC.servicetype, "", "0", lan.data(),
                             internal_port.c_str(), protocol == "TCP" ? "6" : "17", lease_duration,
                             unique_id.data());
    if (rc != UPNPCOMMAND_SUCCESS) {
      TF_LOG(debug) << "Failed to create pinhole for " << protocol << ' ' << internal_port << ": "
                    << rc;
      all_opened = false;
    } else {
      TF_LOG(debug) << "Successfully created pinhole for " << protocol << ' ' << internal_port;
    }
  }
  return all_opened;
}

void deinit_t::unmap_all_upnp_ports(const UPNPUrls& urls, const IGDdatas& data) {
  for (auto& mapping : mappings_) {
    auto& [external_port, internal_port, protocol] = mapping.port;
    int rc = UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, external_port.c_str(),
                                    protocol.c_str(), nullptr);
    if (rc == UPNPCOMMAND_SUCCESS || rc == error_no_such_entry) {
      TF_LOG(debug) << "Successfully unmapped " << protocol << ' ' << internal_port;
    } else {
      TF_LOG(warning) << "Failed to unmap " << protocol << ' ' << internal_port << ": " << rc;
    }
  }
}

} // namespace

std::unique_ptr<platf::deinit_t> start() {
  return detail::start(pass_interval);
}

namespace detail {
std::unique_ptr<platf::deinit_t> start(std::chrono::milliseconds interval) {
  if (!config::brindlow.flags[config::flag::upnp]) {
    return nullptr;
  }
  return std::make_unique<deinit_t>(interval);
}
} // namespace detail

status_t status() {
  std::lock_guard lock{status_mutex};
  return current_status;
}

bool is_valid_igd(igd_status_e status) {
  return status == CONNECTED_IGD || status == PRIVATE_IGD || status == DISCONNECTED_IGD;
}

const char* igd_status_text(int status) {
  switch (status) {
  case NO_IGD:
    return "No IGD device found";
  case CONNECTED_IGD:
    return "Valid IGD device found";
  case PRIVATE_IGD:
    return "Valid IGD device found, but it has a private IP address";
  case DISCONNECTED_IGD:
    return "Valid IGD device found, but it isn't connected";
  case UPNP_DEVICE_NOT_IGD:
    return "A UPnP device has been found, but it wasn't recognized as an IGD";
  default:
    return "Unknown status";
  }
}

std::vector<mapping_t> mapping_table() {
  auto entry = [](std::uint16_t port, const char* protocol, const char* description) {
    auto text = std::to_string(port);
    return mapping_t{{text, text, protocol}, description};
  };
  std::vector<mapping_t> table{
      entry(net::map_port(21), "TCP", "Kestrove - RTSP"),
      entry(net::map_port(9), "UDP", "Kestrove - Video"),
      entry(net::map_port(11), "UDP", "Kestrove - Audio"),
      entry(net::map_port(10), "UDP", "Kestrove - Control"),
      entry(net::map_port(0), "TCP", "Kestrove - Client HTTP"),
      entry(net::map_port(-5), "TCP", "Kestrove - Client HTTPS"),
  };
  // The web interface is forwarded only when it may be reached from the internet.
  if (net::from_enum_string(config::nvhttp.origin_web_ui_allowed) > net::lan) {
    table.push_back(entry(net::map_port(1), "TCP", "Kestrove - Web UI"));
  }
  if (config::webrtc.webtransport) {
    table.push_back(entry(webtransport::port(), "UDP", "Kestrove - Browser play"));
  }
  return table;
}

igd_status_e from_library_status(int library_status, bool private_external_address) {
  switch (library_status) {
  case 0:
    return NO_IGD;
  case 1:
    return private_external_address ? PRIVATE_IGD : CONNECTED_IGD;
  case 2:
    return DISCONNECTED_IGD;
  case 3:
    return UPNP_DEVICE_NOT_IGD;
  default:
    return static_cast<igd_status_e>(-1);
  }
}

bool is_reserved_ipv4(std::string_view address) {
  std::string text{address};
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
    return false;
  }
  std::uint32_t value = ntohl(parsed.s_addr);
  struct range_t {
    std::uint32_t network;
    int prefix;
  };
  constexpr auto net = [](unsigned a, unsigned b, unsigned c, unsigned d) {
    return std::uint32_t{a << 24 | b << 16 | c << 8 | d};
  };
  const range_t reserved[] = {
      {net(0, 0, 0, 0), 8},       {net(10, 0, 0, 0), 8},     {net(100, 64, 0, 0), 10},
      {net(127, 0, 0, 0), 8},     {net(169, 254, 0, 0), 16}, {net(172, 16, 0, 0), 12},
      {net(192, 0, 0, 0), 24},    {net(192, 0, 2, 0), 24},   {net(192, 31, 196, 0), 24},
      {net(192, 52, 193, 0), 24}, {net(192, 88, 99, 0), 24}, {net(192, 168, 0, 0), 16},
      {net(192, 175, 48, 0), 24}, {net(198, 18, 0, 0), 15},  {net(198, 51, 100, 0), 24},
      {net(203, 0, 113, 0), 24},  {net(224, 0, 0, 0), 4},    {net(240, 0, 0, 0), 4},
  };
  for (auto& range : reserved) {
    std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
    if ((value & mask) == range.network) {
      return true;
    }
  }
  return false;
}

lookup_action_e plan_mapping(int lookup_code, std::string_view entry_client,
                             std::string_view lan_address, std::string_view remaining_lease) {
  if (lookup_code == UPNPCOMMAND_SUCCESS) {
    if (entry_client != lan_address) {
      return lookup_action_e::replace_conflict;
    }
    long lease = -1;
    auto [end, ec] = std::from_chars(remaining_lease.data(),
                                     remaining_lease.data() + remaining_lease.size(), lease);
    if (ec == std::errc{} && end == remaining_lease.data() + remaining_lease.size() && lease == 0) {
      return lookup_action_e::keep_static;
    }
    return lookup_action_e::renew;
  }
  if (lookup_code == error_no_such_entry) {
    return lookup_action_e::add_new;
  }
  if (lookup_code == error_not_authorized) {
    return lookup_action_e::add_unauthorized;
  }
  return lookup_action_e::add_permanent;
}

} // namespace upnp
