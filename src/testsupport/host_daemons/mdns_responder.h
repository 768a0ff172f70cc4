#pragma once
// avahi-daemon in a network namespace of its own, reached over a private D-Bus whose address
// is bus_address(); DNS-SD clients anywhere on the machine can use it. By default it serves
// the namespace's loopback; with a veth address it serves one end of a veth pair inside the
// namespace instead, so what it publishes carries that (non-loopback) address. Nothing it
// sends leaves the namespace.

#include "host_daemon.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host_services {

class mdns_responder_t {
public:
  struct options_t {
    // IPv4 address of the veth end the daemon uses (a /24 with the other end at .2 of
    // it, say "10.233.0.1"); empty: the loopback alone.
    std::string veth_address;
  };

  explicit mdns_responder_t(const std::filesystem::path& dir) : mdns_responder_t(dir, options_t{}) {}
  mdns_responder_t(const std::filesystem::path& dir, options_t options);
  ~mdns_responder_t();
  mdns_responder_t(const mdns_responder_t&) = delete;
  mdns_responder_t& operator=(const mdns_responder_t&) = delete;

  const std::optional<std::string>& failure() const { return failure_; }
  const std::string& bus_address() const { return bus_address_; }
  // The namespace the daemon serves (enter it with netns_guard_t).
  const std::string& namespace_name() const { return ns_; }
  // The daemon's own host name, as it publishes it.
  static constexpr const char* host_name = "tfhost.local";
  // `avahi-browse -rpt` of a service type, run inside the namespace: one line per record.
  std::string browse(const std::string& type) const;
  // An avahi client (avahi-publish, say) run inside the namespace against the daemon, until
  // it is destroyed; its output in dir/<log_name>.
  std::unique_ptr<daemon_t> client(const std::vector<std::string>& argv,
                                   const std::string& log_name) const;
  // Stops avahi-daemon, leaving the bus up: its clients see the daemon go away.
  void stop_daemon() { avahi_.reset(); }

private:
  std::filesystem::path dir_;
  options_t options_;
  std::string ns_;
  std::string bus_address_;
  std::optional<std::string> failure_;
  std::unique_ptr<daemon_t> bus_;
  std::unique_ptr<daemon_t> avahi_;
};

} // namespace host_services
