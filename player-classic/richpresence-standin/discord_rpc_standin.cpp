// Answers the rich-presence calls without reaching any service: it keeps a copy of what it is
// given, like the library, and delivers only the events queued through its test interface.

#include "discord_rpc.h"
#include "discord_rpc_standin.h"

#include <functional>
#include <mutex>

namespace {

struct state_t {
  std::mutex mutex;
  richpresence_standin::record_t record;
  DiscordEventHandlers handlers{};
  std::vector<std::function<void(const DiscordEventHandlers&)>> pending;
};

state_t& state() {
  static state_t s;
  return s;
}

std::string copyOf(const char* text) {
  return text ? std::string{text} : std::string{};
}

void post(std::function<void(const DiscordEventHandlers&)> event) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.pending.push_back(std::move(event));
}

} // namespace

extern "C" {

void Discord_Initialize(const char* applicationId, DiscordEventHandlers* handlers, int,
                        const char*) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.record.calls.emplace_back("Discord_Initialize");
  s.record.applicationId = copyOf(applicationId);
  s.record.initialized = true;
  s.handlers = handlers ? *handlers : DiscordEventHandlers{};
}

void Discord_Shutdown(void) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.record.calls.emplace_back("Discord_Shutdown");
  s.record.initialized = false;
  s.handlers = DiscordEventHandlers{};
  s.pending.clear();
}

void Discord_RunCallbacks(void) {
  auto& s = state();
  std::vector<std::function<void(const DiscordEventHandlers&)>> events;
  DiscordEventHandlers handlers{};
  {
    std::lock_guard lock(s.mutex);
    s.record.calls.emplace_back("Discord_RunCallbacks");
    if (!s.record.initialized) {
      return;
    }
    events.swap(s.pending);
    handlers = s.handlers;
  }
  // Outside the lock: a handler may call back into the library.
  for (const auto& event : events) {
    event(handlers);
  }
}

void Discord_UpdatePresence(const DiscordRichPresence* presence) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.record.calls.emplace_back("Discord_UpdatePresence");
  if (presence == nullptr) {
    return;
  }
  s.record.hasPresence = true;
  s.record.state = copyOf(presence->state);
  s.record.startTimestamp = presence->startTimestamp;
  s.record.largeImageKey = copyOf(presence->largeImageKey);
}

void Discord_ClearPresence(void) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.record.calls.emplace_back("Discord_ClearPresence");
  s.record.hasPresence = false;
  s.record.state.clear();
  s.record.startTimestamp = 0;
  s.record.largeImageKey.clear();
}

} // extern "C"

namespace richpresence_standin {

record_t snapshot() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.record;
}

void reset() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.record = record_t{};
  s.handlers = DiscordEventHandlers{};
  s.pending.clear();
}

void postReady(const std::string& username) {
  post([username](const DiscordEventHandlers& h) {
    if (h.ready) {
      const DiscordUser user{"0", username.c_str(), "0", ""};
      h.ready(&user);
    }
  });
}

void postDisconnected(int errorCode, const std::string& message) {
  post([errorCode, message](const DiscordEventHandlers& h) {
    if (h.disconnected) {
      h.disconnected(errorCode, message.c_str());
    }
  });
}

void postErrored(int errorCode, const std::string& message) {
  post([errorCode, message](const DiscordEventHandlers& h) {
    if (h.errored) {
      h.errored(errorCode, message.c_str());
    }
  });
}

} // namespace richpresence_standin
