#include "netns_guard.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace host_services {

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

} // namespace host_services
