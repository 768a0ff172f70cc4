#include "stream_host.h"

#include <net/if.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void enter_room(const char* room_script, int argc, char** argv) {
  if (if_nametoindex("tfroom0") != 0) {
    return;
  }
  std::vector<char*> again{const_cast<char*>(room_script)};
  for (int i = 0; i < argc; ++i) {
    again.push_back(argv[i]);
  }
  again.push_back(nullptr);
  ::execv(room_script, again.data());
  std::perror("run_in_room_netns.sh");
  std::exit(1);
}

bool have_display() {
  if (std::getenv("DISPLAY") != nullptr) {
    return true;
  }
  std::fprintf(stderr, "no X display (is Xvfb installed?)\n");
  return false;
}

stream_host_t::stream_host_t(const std::string& engine_path) : host_{engine_path} {
  host_.pair_client("player");
}

bool stream_host_t::start(bool viewer) {
  // The page reaches the viewer at the host's address in the room.
  if (viewer) {
    host_.add_option("bind_address=0.0.0.0");
  }
  if (!host_.start() || !host_.hold_lease() ||
      (viewer && !host_.process()->wait_for_output("WebRTC browser viewer available at", 60s))) {
    std::fprintf(stderr, "the engine did not start:\n%s\n", host_.output().c_str());
    return false;
  }
  const fs::path id = files_.path() / "id";
  fs::create_directories(id);
  fs::copy_file(host_.client_cert(), id / "client.pem");
  fs::copy_file(host_.client_key(), id / "client.key");
  std::ofstream{id / "uniqueid.txt"} << "0123456789ABCDEF\n";
  std::ofstream{files_.path() / "host.pem"} << host_.server_cert_pem();
  return true;
}

std::vector<std::string> stream_host_t::stream_args() const {
  return {"stream",          "--host",
          "127.0.0.1",       "--https-port",
          std::to_string(host_.https_port()),
          "--http-port",     std::to_string(host_.http_port()),
          "--identity-dir",  (files_.path() / "id").string(),
          "--server-cert",   (files_.path() / "host.pem").string()};
}

std::string stream_player(const std::string& name, const std::string& binary,
                          const std::vector<std::string>& args, const fs::path& home,
                          int seconds) {
  const char* display = std::getenv("DISPLAY");
  const std::vector<std::string> env = {"HOME=" + home.string(),
                                        "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                        "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                        std::string{"DISPLAY="} + (display ? display : "")};
  test::child_process_t player{binary, args, env, home / "out.txt"};
  // A sanitized player beside the busy-host benchmark's spinning threads on two cores can take
  // over a minute to connect; the figures start only once it has.
  if (!player.wait_for_output("\"connected\"", 180s)) {
    std::fprintf(stderr, "%s did not connect:\n%s\n", name.c_str(), player.output().c_str());
    if (const auto status = player.wait(0ms)) {
      std::fprintf(stderr, "%s ended with status %d\n", name.c_str(), *status);
      return {};
    }
    // Still running and silent: where each of its threads waits says what it waits for.
    std::fputs(test::thread_stacks(player.pid()).c_str(), stderr);
    // And the X server it opens its window on, when it is this benchmark's own.
    const std::string server =
        "for p in $(pgrep -P " + std::to_string(::getpid()) + " Xvfb); do echo \"Xvfb $p:\"; "
        "grep -E '^(State|voluntary|nonvoluntary)' /proc/$p/status; cat /proc/$p/wchan; echo; "
        "gdb -batch -nx -p $p -ex 'bt 30' 2>&1 | grep '^#'; "
        "ss -xpn | grep \"pid=$p,\" | awk '{print $8}' | while read -r peer; do "
        "ss -xpn | awk -v q=\"$peer\" '$6 == q {print \"  client: \" $0}'; done; done >&2";
    (void)std::system(server.c_str());
    // Which sockets the player holds, and who is at their other end.
    const std::string pid = std::to_string(player.pid());
    const std::string peers =
        "echo \"DISPLAY=$DISPLAY\"; ss -xpn | grep 'pid=" + pid + ",' | while read -r line; do "
        "echo \"player: $line\"; peer=$(echo \"$line\" | awk '{print $8}'); "
        "[ -n \"$peer\" ] && ss -xpn | awk -v p=\"$peer\" '$6 == p {print \"  peer: \" $0}'; done >&2";
    (void)std::system(peers.c_str());
    player.signal(SIGTERM);
    player.wait(20s);
    return {};
  }
  std::this_thread::sleep_for(std::chrono::seconds{seconds + 2});
  player.signal(SIGTERM);
  player.wait(30s);
  return player.output();
}

} // namespace bench
