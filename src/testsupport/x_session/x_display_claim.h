#pragma once
// A display number held for one test X server, free in every network namespace at once.
//
// An X server that picks its own number (-displayfd) only sees the abstract sockets of its own
// network namespace, takes no lock file and replaces the shared /tmp/.X11-unix/X<n> of any
// server elsewhere that has the same number. A server started inside a test's own namespace
// therefore took :0 (or another number in use outside) and a client that reaches it through
// the socket file, from another namespace, ended up at the wrong server. The claim instead
// takes the number's lock file exclusively, skips numbers whose socket file exists, and, from
// a namespace of its own, reserves the number's abstract name in the namespace the program
// started in as well (where the other tests run), so servers there that choose by abstract
// name alone pass it by.
//
//   auto claim = x_display_claim_t::take();
//   // start the server on ":" + std::to_string(claim->number()), then
//   claim->set_server(pid);

#include <optional>
#include <sys/types.h>

namespace tf::testsupport {

class x_display_claim_t {
public:
  // The lowest number from `first` that nothing holds; none when all up to `last` are taken.
  static std::optional<x_display_claim_t> take(int first = 0, int last = 999);

  x_display_claim_t(x_display_claim_t&& other) noexcept;
  x_display_claim_t& operator=(x_display_claim_t&& other) noexcept;
  x_display_claim_t(const x_display_claim_t&) = delete;
  x_display_claim_t& operator=(const x_display_claim_t&) = delete;
  // Removes the lock file and gives up the reservation.
  ~x_display_claim_t();

  int number() const { return m_number; }
  // Names the server's process in the lock file, as X servers do, so that the lock goes stale
  // when the server is gone even if this process is killed.
  void set_server(pid_t pid);

private:
  x_display_claim_t(int number, int reservation) : m_number{number}, m_reservation{reservation} {}
  void release();

  int m_number = -1;
  int m_reservation = -1; // the abstract socket bound in the start namespace, or -1
};

} // namespace tf::testsupport
