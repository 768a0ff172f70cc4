// The lanes of held work: one thread and one queue each, kept by name.
#include "localapi/confighttp_held_work.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "localapi/confighttp_serial_queue.h"

namespace confighttp {

namespace {

// Jobs still queued when a lane ends are dropped: a queued enrolment must not hold up the
// engine's stop by its whole wait.
std::unique_ptr<serial_queue_t> make_lane(std::string_view name) {
  return std::make_unique<serial_queue_t>("confighttp::held", "held " + std::string{name} + " work",
                                          serial_queue_t::at_end_e::drop_queued);
}

std::mutex lanes_mutex;
std::map<std::string, std::unique_ptr<serial_queue_t>, std::less<>>& lanes() {
  static std::map<std::string, std::unique_ptr<serial_queue_t>, std::less<>> map;
  return map;
}

} // namespace

void run_held(std::string_view lane, std::function<void()> job) {
  std::lock_guard lg{lanes_mutex};
  auto& map = lanes();
  auto it = map.find(lane);
  if (it == map.end()) {
    it = map.emplace(std::string{lane}, make_lane(lane)).first;
  }
  it->second->push(std::move(job));
}

void stop_held_work() {
  std::map<std::string, std::unique_ptr<serial_queue_t>, std::less<>> ending;
  {
    std::lock_guard lg{lanes_mutex};
    ending.swap(lanes());
  }
  ending.clear(); // joined outside the lock: a job that is ending may still call run_held
}

} // namespace confighttp
