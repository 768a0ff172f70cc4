// The coach's functions, forwarded to the coach service once it has installed itself, and
// the member that a session holds.
#include "coach/coach.h"

#include <atomic>
#include <utility>

#include "core/logging.h"

namespace coach {
namespace {

// Constant-initialised, so a service installed during static start-up is never lost.
std::atomic<const service_t*> installed{nullptr};

struct rewind_store_t {
  std::mutex mutex;
  rewind_hooks_t hooks;
};

rewind_store_t& rewind_store() {
  static rewind_store_t s;
  return s;
}

const service_t* service() {
  return installed.load(std::memory_order_acquire);
}

} // namespace

void set_service(const service_t* s) {
  installed.store(s, std::memory_order_release);
}

void start() {
  if (auto* s = service(); s && s->start) {
    s->start();
    return;
  }
  TF_LOG(debug) << "coach: no coach service";
}

void stop() {
  if (auto* s = service(); s && s->stop) {
    s->stop();
  }
}

bool active() {
  auto* s = service();
  return s && s->active && s->active();
}

void set_rewind_hooks(epoch_fn_t epoch, may_view_fn_t may_view) {
  {
    rewind_hooks_t hooks{epoch, may_view};
    std::lock_guard lg{rewind_store().mutex};
    // The old pair is released after the lock, so its captures never run under it.
    std::swap(rewind_store().hooks, hooks);
  }
  if (auto* s = service(); s && s->set_rewind_hooks) {
    s->set_rewind_hooks(std::move(epoch), std::move(may_view));
  }
}

rewind_hooks_t rewind_hooks() {
  std::lock_guard lg{rewind_store().mutex};
  return rewind_store().hooks;
}

settings_t settings() {
  auto* s = service();
  return s && s->settings ? s->settings() : settings_t{};
}

void set_settings(const settings_t& settings) {
  if (auto* s = service(); s && s->set_settings) {
    s->set_settings(settings);
  }
}

bool set_host_draw(bool on) {
  auto* s = service();
  return s && s->set_host_draw && s->set_host_draw(on);
}

void clear_all() {
  if (auto* s = service(); s && s->clear_all) {
    s->clear_all();
  }
}

status_t status() {
  auto* s = service();
  return s && s->status ? s->status() : status_t{};
}

std::optional<person_t> person(const std::string& key) {
  auto* s = service();
  return s && s->person ? s->person(key) : std::nullopt;
}

std::optional<person_t> guest_person(std::string_view guest_id, std::string_view player_id) {
  auto* s = service();
  return s && s->guest_person ? s->guest_person(guest_id, player_id) : std::nullopt;
}

std::uint8_t request_draw(const std::string& key) {
  auto* s = service();
  return s && s->request_draw ? s->request_draw(key) : std::uint8_t{4};
}

void clear_guest_request(std::string_view guest_id, std::string_view player_id) {
  if (auto* s = service(); s && s->clear_guest_request) {
    s->clear_guest_request(guest_id, player_id);
  }
}

member_t::~member_t() {
  end();
}

bool member_t::begin(const identity_t& identity, view_event_t view_event, send_fn_t send,
                     backlog_fn_t backlog) {
  // Held across the join, so a concurrent end waits for it (the member's lock comes first).
  std::lock_guard lg{mutex_};
  if (ticket_) {
    return true;
  }
  auto* s = service();
  if (!s || !s->member_join) {
    TF_LOG(debug) << "coach: no coach service, " << identity.key << " not joined";
    return false;
  }
  ticket_ = s->member_join(identity, std::move(view_event), std::move(send), std::move(backlog));
  if (ticket_) {
    identity_ = identity;
  }
  return ticket_.has_value();
}

std::optional<member_ticket_t> member_t::ticket() const {
  std::lock_guard lg{mutex_};
  return ticket_;
}

void member_t::update(const identity_t& identity) {
  std::optional<member_ticket_t> joined;
  {
    std::lock_guard lg{mutex_};
    if (!ticket_ || identity == identity_) {
      return;
    }
    identity_ = identity;
    joined = ticket_;
  }
  if (auto* s = service(); s && s->member_update) {
    s->member_update(*joined, identity);
  }
}

std::optional<identity_t> member_t::identity() const {
  std::lock_guard lg{mutex_};
  if (!ticket_) {
    return std::nullopt;
  }
  return identity_;
}

void member_t::receive(std::uint16_t type, std::span<const std::uint8_t> bytes) {
  const auto joined = ticket();
  if (!joined) {
    return;
  }
  if (auto* s = service(); s && s->member_receive) {
    s->member_receive(*joined, type, bytes);
  }
}

void member_t::set_hidden(bool hidden) {
  const auto joined = ticket();
  if (!joined) {
    return;
  }
  if (auto* s = service(); s && s->member_set_hidden) {
    s->member_set_hidden(*joined, hidden);
  }
}

void member_t::end() {
  std::optional<member_ticket_t> joined;
  {
    std::lock_guard lg{mutex_};
    joined = std::exchange(ticket_, std::nullopt);
  }
  if (!joined) {
    return;
  }
  if (auto* s = service(); s && s->member_end) {
    s->member_end(*joined);
  }
}
} // namespace coach
