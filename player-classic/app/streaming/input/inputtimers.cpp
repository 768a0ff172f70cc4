#include "streaming/input/inputtimers.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace {

// Held by every callback while it runs and by every change to a timer set.
std::mutex s_Lock;
// The live timer sets by serial; a serial is never reused, so a late callback of a set that
// is gone finds nothing even when a new set sits at the same address.
std::unordered_map<std::uint32_t, InputTimers*> s_Live;
std::atomic<std::uint32_t> s_NextSerial{1};

constexpr std::uint32_t k_GenerationMask = 0xFFFFFF;

static_assert(sizeof(std::uintptr_t) >= 8,
              "a timer's parameter carries its set's serial, kind and generation");

void* packParam(std::uint32_t serial, int kind, std::uint32_t generation) {
  const std::uintptr_t value = (static_cast<std::uintptr_t>(serial) << 32) |
                               (static_cast<std::uintptr_t>(kind & 0xFF) << 24) |
                               (generation & k_GenerationMask);
  return reinterpret_cast<void*>(value);
}

} // namespace

InputTimers::InputTimers(Scheduler* scheduler)
    : m_Scheduler(scheduler), m_Serial(s_NextSerial.fetch_add(1)) {
  std::lock_guard lock{s_Lock};
  s_Live[m_Serial] = this;
}

InputTimers::~InputTimers() {
  stopAll();
  std::lock_guard lock{s_Lock};
  s_Live.erase(m_Serial);
}

// Removes the kind's SDL timer and moves its generation on, so that a firing already under
// way finds itself stale. Under s_Lock.
InputTimers::Entry& InputTimers::retireLocked(int kind) {
  Entry& entry = m_Entries[kind];
  if (entry.id != 0) {
    if (m_Scheduler != nullptr) {
      m_Scheduler->remove(entry.id);
    } else {
      SDL_RemoveTimer(entry.id);
    }
    entry.id = 0;
  }
  entry.generation = (entry.generation + 1) & k_GenerationMask;
  return entry;
}

void InputTimers::start(int kind, Uint32 intervalMs, Callback callback) {
  if (kind < 0 || kind >= KindCount) {
    return;
  }
  std::lock_guard lock{s_Lock};
  Entry& entry = retireLocked(kind);
  entry.callback = std::move(callback);
  void* const param = packParam(m_Serial, kind, entry.generation);
  entry.id = m_Scheduler != nullptr ? m_Scheduler->add(intervalMs, fire, param)
                                    : SDL_AddTimer(intervalMs, fire, param);
}

void InputTimers::cancel(int kind) {
  if (kind < 0 || kind >= KindCount) {
    return;
  }
  std::lock_guard lock{s_Lock};
  retireLocked(kind).callback = nullptr;
}

bool InputTimers::running(int kind) const {
  if (kind < 0 || kind >= KindCount) {
    return false;
  }
  std::lock_guard lock{s_Lock};
  return m_Entries[kind].id != 0;
}

void InputTimers::stopAll() {
  // Taking the lock waits for a callback that runs now; afterwards every late one finds its
  // generation stale.
  for (int kind = 0; kind < KindCount; kind++) {
    cancel(kind);
  }
}

Uint32 SDLCALL InputTimers::fire(Uint32, void* param) {
  const auto value = reinterpret_cast<std::uintptr_t>(param);
  const auto serial = static_cast<std::uint32_t>(value >> 32);
  const int kind = static_cast<int>((value >> 24) & 0xFF);
  const auto generation = static_cast<std::uint32_t>(value & k_GenerationMask);

  std::lock_guard lock{s_Lock};
  const auto found = s_Live.find(serial);
  if (found == s_Live.end() || kind >= KindCount) {
    return 0;
  }
  Entry& entry = found->second->m_Entries[kind];
  if (entry.id == 0 || entry.generation != generation || !entry.callback) {
    return 0;
  }
  const Uint32 next = entry.callback();
  if (next == 0) {
    entry.id = 0;
    entry.callback = nullptr;
  }
  return next;
}
