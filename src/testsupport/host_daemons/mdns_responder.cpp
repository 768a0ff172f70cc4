#include "mdns_responder.h"

#include "host_commands.h"

#include <thread>

using namespace std::literals;
namespace fs = std::filesystem;

namespace host_services {
namespace {

constexpr auto start_bound = 20s;
constexpr const char* veth_end = "tfmd0";

} // namespace

mdns_responder_t::mdns_responder_t(const fs::path& dir, options_t options)
    : dir_{dir}, options_{std::move(options)}, ns_{unique_name("m", "")} {
  for (const char* program : {"dbus-daemon", "avahi-daemon", "avahi-browse"}) {
    if ((failure_ = missing_program(program))) {
      return;
    }
  }
  const bool veth = !options_.veth_address.empty();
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
                                         "allow-interfaces=" +
                                             std::string{veth ? veth_end : "lo"} +
                                             "\n"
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
  std::vector<std::string> setup{"mkdir -p /run/avahi-daemon", "ip netns add " + ns_,
                                 "ip -n " + ns_ + " link set lo up"};
  if (veth) {
    // The far end stays without an address: it only gives the daemon's end a carrier.
    setup.push_back("ip -n " + ns_ + " link add " + veth_end + " type veth peer name tfmd1");
    setup.push_back("ip -n " + ns_ + " addr add " + options_.veth_address + "/24 dev " + veth_end);
    setup.push_back("ip -n " + ns_ + " link set tfmd1 up");
    setup.push_back("ip -n " + ns_ + " link set " + veth_end + " up");
  }
  if ((failure_ = run_all(setup))) {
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
    return;
  }
  // The host's address record is out once the daemon has probed its name on the interface.
  if (veth && !avahi_->wait_for_log("Registering new address record for " + options_.veth_address,
                                    start_bound)) {
    failure_ = "avahi-daemon did not take " + options_.veth_address + ": " + avahi_->log();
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

std::unique_ptr<daemon_t> mdns_responder_t::client(const std::vector<std::string>& argv,
                                                   const std::string& log_name) const {
  std::vector<std::string> wrapped{"ip", "netns", "exec", ns_};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return std::make_unique<daemon_t>(
      wrapped, dir_ / log_name,
      std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + bus_address_});
}

} // namespace host_services
