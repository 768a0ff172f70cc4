#include <Foundation/NSRunLoop.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

struct NSRunLoop::impl_t {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::pair<std::string, std::function<void()>>> blocks;
};

NSRunLoop::NSRunLoop() : m_impl{std::make_unique<impl_t>()} {}
NSRunLoop::~NSRunLoop() = default;

std::shared_ptr<NSRunLoop> NSRunLoop::currentRunLoop() {
  thread_local std::shared_ptr<NSRunLoop> loop = std::make_shared<NSRunLoop>();
  return loop;
}

void NSRunLoop::performInModes(const std::string& mode, std::function<void()> block) {
  {
    std::lock_guard lock{m_impl->mutex};
    m_impl->blocks.emplace_back(mode, std::move(block));
  }
  m_impl->cv.notify_one();
}

void NSRunLoop::runModeBeforeDate(const std::string& mode, double seconds) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>{seconds > 0 ? seconds : 0});
  std::unique_lock lock{m_impl->mutex};
  for (;;) {
    auto found = m_impl->blocks.begin();
    while (found != m_impl->blocks.end() && found->first != mode) {
      ++found;
    }
    if (found != m_impl->blocks.end()) {
      auto block = std::move(found->second);
      m_impl->blocks.erase(found);
      lock.unlock();
      block();
      lock.lock();
      continue;
    }
    if (m_impl->cv.wait_until(lock, until) == std::cv_status::timeout) {
      return;
    }
  }
}
