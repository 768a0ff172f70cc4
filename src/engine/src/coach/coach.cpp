// Placeholder until the coach overlay lands: members are accepted and remembered, nothing is
// relayed and the coach is never active.
#include "coach/coach.h"

#include <mutex>
#include <utility>

#include "core/logging.h"

namespace coach {
namespace {

struct state_t {
  std::mutex mutex;
  rewind_hooks_t rewind;
};

state_t& state() {
  static state_t s;
  return s;
}

} // namespace

void set_rewind_hooks(
    std::function<std::optional<std::uint32_t>()> epoch,
    std::function<bool(const std::string& member_key, std::uint64_t t_us)> may_view) {
  rewind_hooks_t hooks{std::move(epoch), std::move(may_view)};
  std::lock_guard lg{state().mutex};
  // The old pair is released after the lock, so its captures never run under it.
  std::swap(state().rewind, hooks);
}

rewind_hooks_t rewind_hooks() {
  std::lock_guard lg{state().mutex};
  return state().rewind;
}

void start() {
  TF_LOG(debug) << "coach: placeholder, no coach service";
}
void stop() {
  TF_LOG(debug) << "coach: placeholder stop";
}

bool active() {
  return false;
}

member_t::~member_t() {
  end();
}

bool member_t::begin(const identity_t& identity, view_event_t coach_view, send_fn_t send,
                     backlog_fn_t backlog) {
  TF_LOG(debug) << "coach: placeholder, member " << identity.key << " noted, nothing relayed";
  identity_ = identity;
  view_ = std::move(coach_view);
  send_ = std::move(send);
  backlog_ = std::move(backlog);
  joined_ = true;
  return true;
}

void member_t::update(const identity_t& identity) {
  if (joined_) {
    identity_ = identity;
  }
}

void member_t::end() {
  joined_ = false;
  view_ = nullptr;
  send_ = nullptr;
  backlog_ = nullptr;
}

void member_t::receive(std::uint16_t type, const std::vector<std::uint8_t>&) {
  if (joined_) {
    TF_LOG(debug) << "coach: placeholder, message " << type << " ignored";
  }
}
} // namespace coach
