#include "link_proto_testing/virtual_clock.h"

#include <algorithm>

namespace link_proto::testing {

virtual_clock_t::time_point virtual_clock_t::now()
{
  std::lock_guard lock(m_mutex);
  return m_now;
}

void virtual_clock_t::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                                 time_point deadline)
{
  sleeper_t sleeper{lock.mutex(), &wake, deadline};
  {
    // Checked again here: an advance between the caller's check and this registration would
    // otherwise find nobody to wake.
    std::lock_guard guard(m_mutex);
    if (m_now >= deadline) {
      return;
    }
    m_sleepers.push_back(&sleeper);
  }
  m_changed.notify_all();
  wake.wait(lock);
  std::lock_guard guard(m_mutex);
  m_sleepers.erase(std::find(m_sleepers.begin(), m_sleepers.end(), &sleeper));
  m_changed.notify_all();
}

void virtual_clock_t::advance(std::chrono::nanoseconds step)
{
  std::vector<sleeper_t> woken;
  {
    std::lock_guard guard(m_mutex);
    m_now += step;
    for (const auto* sleeper : m_sleepers) {
      woken.push_back(*sleeper);
    }
  }
  m_changed.notify_all();
  // Taking the sleeper's own lock first: it is either waiting already or has not yet checked
  // the time.
  for (const auto& sleeper : woken) {
    std::lock_guard guard(*sleeper.mutex);
    sleeper.wake->notify_all();
  }
}

void virtual_clock_t::wait_sleepers(std::size_t count)
{
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] {
    return static_cast<std::size_t>(std::count_if(m_sleepers.begin(), m_sleepers.end(), [&](auto* s) {
             return s->deadline > m_now;
           })) >= count;
  });
}

} // namespace link_proto::testing
