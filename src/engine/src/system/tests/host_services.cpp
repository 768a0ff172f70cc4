#include "system/tests/host_services.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/close_range.h>
#include <sched.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::literals;
namespace fs = std::filesystem;

extern char** environ;

namespace host_services {
namespace {

constexpr auto start_bound = 20s;

std::string read_text(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream{path, std::ios::binary | std::ios::trunc} << text;
}

// Runs each command in order; the first failure is returned as text.
std::optional<std::string> run_all(const std::vector<std::string>& commands) {
  for (auto& command : commands) {
    auto result = run(command);
    if (result.status != 0) {
      return command + " -> " + std::to_string(result.status) + ": " + result.output;
    }
  }
  return std::nullopt;
}

std::string unique_name(const char* kind, const char* role) {
  // The process id keeps namespaces of tests that run at the same time apart.
  return std::string{"tf"} + kind + std::to_string(::getpid()) + role;
}

} // namespace

run_result_t run(const std::string& command) {
  run_result_t result;
  std::string wrapped = "(" + command + ") 2>&1";
  FILE* pipe = ::popen(wrapped.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
    result.output.append(buffer, n);
  }
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::optional<std::string> missing_program(const std::string& name) {
  if (run("command -v " + name + " >/dev/null").status != 0) {
    return name + " is not installed (scripts/setup installs it)";
  }
  return std::nullopt;
}

std::optional<std::string> namespaces_unavailable() {
  if (::geteuid() != 0) {
    return "network namespaces need root";
  }
  if (auto missing = missing_program("ip")) {
    return missing;
  }
  auto probe = unique_name("probe", "");
  auto result = run("ip netns add " + probe + " && ip netns del " + probe);
  if (result.status != 0) {
    return "cannot make network namespaces: " + result.output;
  }
  return std::nullopt;
}

// ---- daemon_t ------------------------------------------------------------------------

daemon_t::daemon_t(const std::vector<std::string>& argv, const fs::path& log,
                   const std::vector<std::string>& extra_env)
    : log_{log} {
  std::vector<char*> args;
  for (auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
      ::_exit(126);
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (auto& entry : extra_env) {
      ::putenv(const_cast<char*>(entry.c_str()));
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
}

daemon_t::~daemon_t() {
  stop();
}

bool daemon_t::running() {
  if (pid_ <= 0) {
    return false;
  }
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void daemon_t::stop() {
  if (pid_ <= 0) {
    return;
  }
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  pid_ = -1;
}

std::string daemon_t::log() const {
  return read_text(log_);
}

bool daemon_t::wait_for_log(const std::string& text, std::chrono::milliseconds bound) const {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (log().find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return log().find(text) != std::string::npos;
}

// ---- netns_guard_t -------------------------------------------------------------------

netns_guard_t::netns_guard_t(const std::string& name) {
  original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (original_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0) {
    entered_ = true;
  }
  if (target >= 0) {
    ::close(target);
  }
}

netns_guard_t::~netns_guard_t() {
  if (entered_) {
    ::setns(original_, CLONE_NEWNET);
  }
  if (original_ >= 0) {
    ::close(original_);
  }
}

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

// ---- mdns_responder_t ----------------------------------------------------------------

mdns_responder_t::mdns_responder_t(const fs::path& dir) : dir_{dir}, ns_{unique_name("m", "")} {
  for (const char* program : {"dbus-daemon", "avahi-daemon", "avahi-browse"}) {
    if ((failure_ = missing_program(program))) {
      return;
    }
  }
  auto socket = dir_ / "system_bus_socket";
  write_text(dir_ / "bus.conf",
             "<busconfig><type>system</type><listen>unix:path=" + socket.string() +
                 "</listen><auth>EXTERNAL</auth>\n"
                 " <policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                 "<allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                 "  <allow eavesdrop=\"true\"/><allow receive_sender=\"*\"/></policy>"
                 "</busconfig>\n");
  write_text(dir_ / "avahi-daemon.conf", "[server]\n"
                                         "host-name=tfhost\n"
                                         "use-ipv4=yes\n"
                                         "use-ipv6=no\n"
                                         "allow-interfaces=lo\n"
                                         "enable-dbus=yes\n"
                                         "[wide-area]\n"
                                         "enable-wide-area=no\n"
                                         "[publish]\n"
                                         "publish-hinfo=no\n"
                                         "publish-workstation=no\n");
  bus_ = std::make_unique<daemon_t>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(),
                               "--nofork"},
      dir_ / "bus.log");
  auto deadline = std::chrono::steady_clock::now() + start_bound;
  while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  if (!fs::exists(socket)) {
    failure_ = "dbus-daemon did not start: " + bus_->log();
    return;
  }
  bus_address_ = "unix:path=" + socket.string();

  // Avahi's pid file and socket live at a fixed place: a tmpfs mounted there inside the
  // namespace's own mount namespace keeps each instance apart and leaves nothing behind.
  if ((failure_ = run_all({"mkdir -p /run/avahi-daemon", "ip netns add " + ns_,
                           "ip -n " + ns_ + " link set lo up"}))) {
    return;
  }
  avahi_ = std::make_unique<daemon_t>(
      std::vector<std::string>{
          "ip", "netns", "exec", ns_, "sh", "-c",
          "mount -t tmpfs -o size=1m tfavahi /run/avahi-daemon && exec avahi-daemon -f " +
              (dir_ / "avahi-daemon.conf").string() + " --no-drop-root --no-chroot --no-rlimits"},
      dir_ / "avahi.log", std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + bus_address_});
  if (!avahi_->wait_for_log("Server startup complete", start_bound)) {
    failure_ = "avahi-daemon did not start: " + avahi_->log();
  }
}

mdns_responder_t::~mdns_responder_t() {
  avahi_.reset();
  bus_.reset();
  run("ip netns del " + ns_ + " 2>/dev/null");
}

std::string mdns_responder_t::browse(const std::string& type) const {
  return run("ip netns exec " + ns_ + " env DBUS_SYSTEM_BUS_ADDRESS=" + bus_address_ +
             " timeout 30 avahi-browse -rpt " + type)
      .output;
}

} // namespace host_services
