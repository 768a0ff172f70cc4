#pragma once
// Moves the calling thread into a named network namespace until destruction. Threads and
// programs it starts meanwhile stay in that namespace.

#include <string>

namespace host_services {

class netns_guard_t {
public:
  explicit netns_guard_t(const std::string& name);
  ~netns_guard_t();
  netns_guard_t(const netns_guard_t&) = delete;
  netns_guard_t& operator=(const netns_guard_t&) = delete;
  bool entered() const { return entered_; }

private:
  int original_ = -1;
  bool entered_ = false;
};

} // namespace host_services
