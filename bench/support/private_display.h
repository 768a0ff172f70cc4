#pragma once
// An X display for the benchmarks that open windows: $DISPLAY when it is set, otherwise a
// private Xvfb started for the process.

#include <optional>

#include <sys/types.h>

#include "x_display_claim.h"

namespace bench {

class private_display_t {
public:
  // Sets $DISPLAY to the private server's display when none was set; leaves it unset when
  // Xvfb cannot be started, and the window benchmarks then skip with their error.
  private_display_t();
  private_display_t(const private_display_t&) = delete;
  private_display_t& operator=(const private_display_t&) = delete;

private:
  // Not stopped here: the windows' connections live until the process exits, and the
  // parent-death signal ends the server then.
  pid_t m_pid = -1;
  // The display number, held in every namespace for as long as the server may run: a server
  // that picks its own number in the browser room's namespace takes :0 there and replaces the
  // socket file of any server elsewhere with that number.
  std::optional<tf::testsupport::x_display_claim_t> m_claim;
};

} // namespace bench
