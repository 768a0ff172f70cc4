// X servers of tests in network namespaces of their own: each one's number is free in every
// namespace, no other server's socket file is replaced, and a client in yet another namespace
// reaches the server it names through the socket file.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "x_display_claim.h"
#include "x_session.h"

namespace fs = std::filesystem;
using tf::testsupport::x_display_claim_t;
using tf::testsupport::x_session_t;

namespace {

std::map<std::string, ino_t> socket_files() {
  std::map<std::string, ino_t> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/tmp/.X11-unix", ec)) {
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) == 0) files[entry.path().filename()] = info.st_ino;
  }
  return files;
}

// The server process that holds each display number's lock, by socket file name ("X<n>").
std::map<std::string, pid_t> lock_owners(const std::map<std::string, ino_t>& sockets) {
  std::map<std::string, pid_t> owners;
  for (const auto& [name, inode] : sockets) {
    std::ifstream lock{"/tmp/." + name + "-lock"};
    long pid = 0;
    if (lock >> pid && pid > 0) owners[name] = static_cast<pid_t>(pid);
  }
  return owners;
}

// A server that ended since its lock was read has let its number go.
bool still_running(const std::map<std::string, pid_t>& owners, const std::string& name) {
  const auto found = owners.find(name);
  return found == owners.end() || ::kill(found->second, 0) == 0 || errno == EPERM;
}

// The screen size a client sees of the display, run through `via` (a command that puts it in
// another network namespace).
std::string screen_seen(const x_session_t& x, std::vector<std::string> via) {
  via.push_back("xdpyinfo");
  const auto r = x.run(via);
  const auto at = r.output.find("dimensions:");
  if (at == std::string::npos) return "(no answer: " + std::to_string(r.status) + ")";
  const auto size = r.output.find_first_not_of(' ', at + 11);
  return r.output.substr(size, r.output.find(' ', size) - size);
}

const std::vector<std::string> own_namespace{"unshare", "-n"};
// Where the test program started (and ctest, its parent, still is).
std::vector<std::string> start_namespace() {
  return {"nsenter", "--net=/proc/" + std::to_string(::getppid()) + "/ns/net"};
}

} // namespace

TEST(XSessionNamespaces, AServerInItsOwnNamespaceTakesAFreeNumberAndIsReachedFromAnother) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root for network namespaces";
  x_session_t outside{{.width = 320, .height = 240, .window_manager = false}};
  ASSERT_TRUE(outside.ok()) << outside.error();
  const auto before = socket_files();
  const auto owners = lock_owners(before);
  ASSERT_TRUE(before.count("X" + outside.display().substr(1))) << outside.display();

  ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
  x_session_t inside{{.width = 400, .height = 304, .window_manager = false}};
  ASSERT_TRUE(inside.ok()) << inside.error();
  EXPECT_NE(inside.display(), outside.display());
  const std::string own = "X" + inside.display().substr(1);
  // A parallel test's server may end meanwhile and free its number for this one.
  EXPECT_FALSE(before.count(own) && still_running(owners, own)) << own << " was another server's";
  const auto after = socket_files();
  for (const auto& [name, inode] : before) {
    if (!after.count(name) || !still_running(owners, name)) continue; // ended meanwhile
    EXPECT_EQ(after.at(name), inode) << name << " was replaced";
  }

  // From a third namespace only the socket file leads anywhere; from the start namespace, the number's
  // abstract name is held without a server behind it and the client goes on to the file too.
  EXPECT_EQ(screen_seen(inside, own_namespace), "400x304");
  EXPECT_EQ(screen_seen(inside, start_namespace()), "400x304");
  EXPECT_EQ(screen_seen(outside, own_namespace), "320x240");
}

TEST(XSessionNamespaces, ALiveLockKeepsItsNumberAndAStaleOneIsTakenOver) {
  auto first = x_display_claim_t::take(700, 799);
  ASSERT_TRUE(first);
  const int number = first->number();
  const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
  {
    auto next = x_display_claim_t::take(number, number + 50);
    ASSERT_TRUE(next);
    EXPECT_GT(next->number(), number) << "a held number was taken again";
  }

  // The lock of a server that is gone (a child's pid, reaped) and nothing else of it.
  first.reset();
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  {
    std::ofstream out{lock};
    out << std::string(10 - std::to_string(gone).size(), ' ') << gone << "\n";
  }
  auto again = x_display_claim_t::take(number, number + 50);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->number(), number);
  std::ifstream in{lock};
  int owner = 0;
  in >> owner;
  EXPECT_EQ(owner, ::getpid());
}
