// Display numbers claimed through the X lock files and, across namespaces, abstract names.

#include "x_display_claim.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tf::testsupport {
namespace {

std::string lock_path(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }

std::string socket_path(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

// An X lock file's text: the owner's pid in ten columns and a newline.
std::string lock_text(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// A lock whose owner is gone, as X servers judge it.
bool lock_is_stale(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char text[16] = {};
  const auto got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) {
    return false; // being written just now
  }
  const long pid = std::strtol(text, nullptr, 10);
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Makes the lock file whole and at once (a half-written lock reads as stale to X servers).
bool take_lock(int number) {
  const std::string path = lock_path(number);
  const std::string temporary = path + "." + std::to_string(::getpid());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      return false;
    }
    const std::string text = lock_text(::getpid());
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
    const int link_error = errno;
    ::unlink(temporary.c_str());
    if (linked) {
      return true;
    }
    if (!written || link_error != EEXIST || !lock_is_stale(path)) {
      return false;
    }
    ::unlink(path.c_str());
  }
  return false;
}

// A stream socket bound to the number's abstract name in the calling thread's namespace, or
// -1 when something there has the name. It never listens: a client that tries it is refused
// and goes on to the socket file, as it does when no abstract name exists.
int bind_abstract(int number) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = socket_path(number);
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The network namespace the program started in, where the other tests and their servers
// run, kept from before any test moves the process into a namespace of its own.
const int start_namespace = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);

bool in_start_namespace() {
  struct stat start {};
  struct stat now {};
  return start_namespace < 0 || ::fstat(start_namespace, &start) != 0 ||
         ::stat("/proc/self/ns/net", &now) != 0 ||
         (start.st_dev == now.st_dev && start.st_ino == now.st_ino);
}

// Binds the abstract name in the start namespace, from a thread of its own so that the rest
// of the process stays where it is. -1 when the name is taken there (or the namespace cannot
// be entered, which leaves the number no worse off than before).
int reserve_in_start_namespace(int number, bool& taken) {
  int fd = -1;
  taken = false;
  std::thread{[&] {
    if (::setns(start_namespace, CLONE_NEWNET) == 0) {
      fd = bind_abstract(number);
      taken = fd < 0;
    }
  }}.join();
  return fd;
}

} // namespace

std::optional<x_display_claim_t> x_display_claim_t::take(int first, int last) {
  const bool own_namespace = !in_start_namespace();
  for (int number = first; number <= last; ++number) {
    if (::access(socket_path(number).c_str(), F_OK) == 0) {
      continue;
    }
    const int here = bind_abstract(number);
    if (here < 0) {
      continue;
    }
    ::close(here); // the server binds it next
    int reservation = -1;
    if (own_namespace) {
      bool taken = false;
      reservation = reserve_in_start_namespace(number, taken);
      if (taken) {
        continue;
      }
    }
    if (!take_lock(number)) {
      if (reservation >= 0) {
        ::close(reservation);
      }
      continue;
    }
    return x_display_claim_t{number, reservation};
  }
  return std::nullopt;
}

x_display_claim_t::x_display_claim_t(x_display_claim_t&& other) noexcept
    : m_number{other.m_number}, m_reservation{other.m_reservation} {
  other.m_number = -1;
  other.m_reservation = -1;
}

x_display_claim_t& x_display_claim_t::operator=(x_display_claim_t&& other) noexcept {
  if (this != &other) {
    release();
    m_number = other.m_number;
    m_reservation = other.m_reservation;
    other.m_number = -1;
    other.m_reservation = -1;
  }
  return *this;
}

x_display_claim_t::~x_display_claim_t() { release(); }

void x_display_claim_t::set_server(pid_t pid) {
  if (m_number < 0) {
    return;
  }
  // Rewritten in place: the file stays held by this claim throughout.
  const int fd = ::open(lock_path(m_number).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    const std::string text = lock_text(pid);
    [[maybe_unused]] const auto written = ::pwrite(fd, text.data(), text.size(), 0);
    ::close(fd);
  }
}

void x_display_claim_t::release() {
  if (m_number >= 0) {
    ::unlink(lock_path(m_number).c_str());
  }
  if (m_reservation >= 0) {
    ::close(m_reservation);
  }
  m_number = -1;
  m_reservation = -1;
}

} // namespace tf::testsupport
