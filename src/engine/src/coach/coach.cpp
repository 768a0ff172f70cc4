// Placeholder until the coach overlay lands: members are accepted and remembered, nothing is
// relayed and the coach is never active.
#include "coach/coach.h"

#include <utility>

#include "core/logging.h"

namespace coach {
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
