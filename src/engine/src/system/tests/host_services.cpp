#include "system/tests/host_services.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace host_services {
namespace {

constexpr auto start_bound = 20s;

} // namespace

// ---- upnp_gateway_t ------------------------------------------------------------------

upnp_gateway_t::upnp_gateway_t(const fs::path& dir, options_t options)
    : dir_{dir}, options_{std::move(options)}, lan_{unique_name("u", "l")},
      gw_{unique_name("u", "g")}, wan_{unique_name("u", "w")} {
  for (const char* program : {"miniupnpd", "upnpc", "nft"}) {
    if ((failure_ = missing_program(program))) {
      return;
    }
  }
  write_text(dir_ / "gw.nft", R"(table inet filter {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "lan0" oifname "wan0" accept
    jump miniupnpd
  }
  chain miniupnpd {
  }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    jump prerouting_miniupnpd
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
    oifname "wan0" masquerade
  }
  chain prerouting_miniupnpd {
  }
  chain postrouting_miniupnpd {
  }
}
)");
  std::string leases;
  for (auto& line : options_.leases) {
    leases += line + "\n";
  }
  write_text(dir_ / "upnp.leases", leases);
  write_text(dir_ / "miniupnpd.conf", "ext_ifname=wan0\n"
                                      "listening_ip=lan0\n"
                                      "http_port=5555\n"
                                      "enable_upnp=yes\n"
                                      "enable_natpmp=no\n"
                                      "secure_mode=" +
                                          std::string{options_.secure_mode ? "yes" : "no"} + "\n" +
                                          "system_uptime=yes\n"
                                          "ipv6_disable=" +
                                          (options_.ipv6 ? "no" : "yes") + "\n" +
                                          "notify_interval=60\n"
                                          "clean_ruleset_interval=600\n"
                                          "lease_file=" +
                                          (dir_ / "upnp.leases").string() + "\n" +
                                          "uuid=3e5d6f1a-0c2b-4a8e-9f10-000000000001\n"
                                          "upnp_table_name=filter\n"
                                          "upnp_nat_table_name=filter\n"
                                          "upnp_forward_chain=miniupnpd\n"
                                          "upnp_nat_chain=prerouting_miniupnpd\n"
                                          "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                                          "allow 1024-65535 10.214.0.0/24 1024-65535\n"
                                          "deny 0-65535 0.0.0.0/0 0-65535\n");

  std::vector<std::string> setup;
  for (auto* ns : {&lan_, &gw_, &wan_}) {
    setup.push_back("ip netns add " + *ns);
    setup.push_back("ip -n " + *ns + " link set lo up");
    // Addresses usable at once: no duplicate address detection on these private links.
    setup.push_back(
        "ip netns exec " + *ns +
        " sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0");
  }
  setup.push_back("ip -n " + gw_ + " link add lan0 type veth peer name lan1 netns " + lan_);
  setup.push_back("ip -n " + gw_ + " link add wan0 type veth peer name wan1 netns " + wan_);
  setup.push_back("ip -n " + gw_ + " addr add 10.214.0.1/24 dev lan0");
  setup.push_back("ip -n " + lan_ + " addr add 10.214.0.2/24 dev lan1");
  setup.push_back("ip -n " + gw_ + " addr add 11.0.0.1/24 dev wan0");
  setup.push_back("ip -n " + wan_ + " addr add 11.0.0.2/24 dev wan1");
  if (options_.ipv6) {
    setup.push_back("ip -n " + gw_ + " -6 addr add fd14::1/64 dev lan0 nodad");
    setup.push_back("ip -n " + lan_ + " -6 addr add fd14::2/64 dev lan1 nodad");
  }
  setup.push_back("ip -n " + gw_ + " link set lan0 up && ip -n " + gw_ + " link set wan0 up");
  setup.push_back("ip -n " + lan_ + " link set lan1 up && ip -n " + wan_ + " link set wan1 up");
  setup.push_back("ip -n " + lan_ + " route add default via 10.214.0.1");
  if (options_.ipv6) {
    setup.push_back("ip -n " + lan_ + " -6 route add default via fd14::1");
    setup.push_back("ip netns exec " + gw_ + " sysctl -qw net.ipv6.conf.all.forwarding=1");
  }
  setup.push_back("ip netns exec " + gw_ + " sysctl -qw net.ipv4.ip_forward=1");
  setup.push_back("ip netns exec " + gw_ + " nft -f " + (dir_ / "gw.nft").string());
  if ((failure_ = run_all(setup))) {
    return;
  }
  if (!start_daemon()) {
    failure_ = "miniupnpd did not start: " + daemon_log();
  }
}

upnp_gateway_t::~upnp_gateway_t() {
  stop_daemon();
  for (auto* ns : {&lan_, &gw_, &wan_}) {
    run("ip netns del " + *ns + " 2>/dev/null");
  }
}

bool upnp_gateway_t::start_daemon() {
  stop_daemon();
  daemon_ = std::make_unique<daemon_t>(
      std::vector<std::string>{"ip", "netns", "exec", gw_, "miniupnpd", "-f",
                               (dir_ / "miniupnpd.conf").string(), "-d", "-P",
                               (dir_ / "miniupnpd.pid").string()},
      dir_ / "miniupnpd.log");
  return daemon_->wait_for_log("HTTP listening on port 5555", start_bound);
}

void upnp_gateway_t::stop_daemon() {
  daemon_.reset();
}

std::string upnp_gateway_t::daemon_log() const {
  return daemon_ ? daemon_->log() : read_text(dir_ / "miniupnpd.log");
}

std::string upnp_gateway_t::list_mappings() const {
  return run("ip netns exec " + lan_ + " upnpc -u http://10.214.0.1:5555/rootDesc.xml -l").output;
}

std::string upnp_gateway_t::firewall_rules() const {
  return run("ip netns exec " + gw_ + " nft list chain inet filter miniupnpd").output;
}

} // namespace host_services
