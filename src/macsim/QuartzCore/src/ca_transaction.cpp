#include <QuartzCore/CATransaction.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace {
thread_local int t_depth = 0;
thread_local bool t_disable_actions = false;
std::atomic<std::uint64_t> g_commits{0};

struct observers_t {
  std::mutex lock;
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
};

observers_t& observers() {
  static observers_t o;
  return o;
}
} // namespace

void CATransaction::begin() {
  ++t_depth;
}

void CATransaction::setDisableActions(bool disable) {
  t_disable_actions = disable;
}

bool CATransaction::disableActions() {
  return t_disable_actions;
}

void CATransaction::commit() {
  if (t_depth == 0) {
    return;
  }
  if (--t_depth != 0) {
    return;
  }
  t_disable_actions = false;
  g_commits.fetch_add(1);
  // Copied so that an observer may add or remove observers, or commit again.
  std::vector<std::function<void()>> calls;
  {
    auto& o = observers();
    std::lock_guard guard{o.lock};
    for (const auto& [token, callback] : o.callbacks) {
      calls.push_back(callback);
    }
  }
  for (const auto& call : calls) {
    call();
  }
}

std::uint64_t CATransaction::macsim_commits() {
  return g_commits.load();
}

std::uint64_t CATransaction::macsim_onCommit(std::function<void()> callback) {
  auto& o = observers();
  std::lock_guard guard{o.lock};
  const auto token = o.next++;
  if (callback) {
    o.callbacks.emplace(token, std::move(callback));
  }
  return token;
}

void CATransaction::macsim_removeCommitObserver(std::uint64_t token) {
  auto& o = observers();
  std::lock_guard guard{o.lock};
  o.callbacks.erase(token);
}
