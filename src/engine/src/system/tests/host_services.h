#pragma once
// Real network services for the host integration tests, each in network namespaces the
// test makes and removes itself, so nothing multicasts on the machine's own interfaces:
//  - a UPnP gateway: miniupnpd in a gateway namespace between a LAN and a WAN namespace;
//  - mDNS: a private D-Bus with avahi-daemon in a loopback-only namespace.
// Daemons are children of the test, stopped by their process ids.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace host_services {

struct run_result_t {
  int status = -1; // exit code, or -1 when the command could not run
  std::string output;
};
// Runs a shell command line, standard error with standard output.
run_result_t run(const std::string& command);

// Why namespaces cannot be made here (not root, no `ip`, no kernel support), or empty.
std::optional<std::string> namespaces_unavailable();
// Why a program is missing, or empty.
std::optional<std::string> missing_program(const std::string& name);

// One daemon started with its arguments, output in a log file; SIGTERM at destruction
// (SIGKILL if it lingers) and reaped.
class daemon_t {
public:
  daemon_t(const std::vector<std::string>& argv, const std::filesystem::path& log,
           const std::vector<std::string>& extra_env = {});
  ~daemon_t();
  daemon_t(const daemon_t&) = delete;
  daemon_t& operator=(const daemon_t&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  std::string log() const;
  bool wait_for_log(const std::string& text, std::chrono::milliseconds bound) const;
  void stop();

private:
  pid_t pid_ = -1;
  std::filesystem::path log_;
};

// Moves the calling thread into a named network namespace until destruction. Threads it
// starts meanwhile stay in that namespace.
class netns_guard_t {
public:
  explicit netns_guard_t(const std::string& name);
  ~netns_guard_t();
  netns_guard_t(const netns_guard_t&) = delete;
  netns_guard_t& operator=(const netns_guard_t&) = delete;
  bool entered() const { return entered_; }

private:
  int original_ = -1;
  bool entered_ = false;
};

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

// avahi-daemon on the loopback of a namespace of its own, reached over a private D-Bus
// whose address is bus_address(); DNS-SD clients anywhere on the machine can use it.
class mdns_responder_t {
public:
  explicit mdns_responder_t(const std::filesystem::path& dir);
  ~mdns_responder_t();

  const std::optional<std::string>& failure() const { return failure_; }
  const std::string& bus_address() const { return bus_address_; }
  // `avahi-browse -rpt` of a service type, run inside the namespace: one line per record.
  std::string browse(const std::string& type) const;

private:
  std::filesystem::path dir_;
  std::string ns_;
  std::string bus_address_;
  std::optional<std::string> failure_;
  std::unique_ptr<daemon_t> bus_;
  std::unique_ptr<daemon_t> avahi_;
};

} // namespace host_services
