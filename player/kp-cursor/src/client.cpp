#include "kp_cursor/client.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "byte_order.h"

namespace kestrove_player::cursor {

namespace {

float lef(const std::uint8_t* p) {
  const std::uint32_t bits = le32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void send_draws(const std::shared_ptr<SendFn>& send, bool draws) {
  const std::array<std::uint8_t, 4> m{1, static_cast<std::uint8_t>(draws ? 1 : 0), 0, 0};
  (*send)(client_draws_message, m);
}

void send_request(const std::shared_ptr<SendFn>& send, std::uint32_t id) {
  const std::array<std::uint8_t, 8> m{1,
                                      0,
                                      0,
                                      0,
                                      static_cast<std::uint8_t>(id),
                                      static_cast<std::uint8_t>(id >> 8),
                                      static_cast<std::uint8_t>(id >> 16),
                                      static_cast<std::uint8_t>(id >> 24)};
  (*send)(request_message, m);
}

} // namespace

std::optional<HostState> parse_state(std::span<const std::uint8_t> m) {
  if (m.size() < 32 || m[0] == 0) return std::nullopt;
  HostState s;
  s.flags = m[1];
  s.sequence = static_cast<std::uint16_t>(m[2] | m[3] << 8);
  s.shape_id = le32(&m[4]);
  s.x = lef(&m[8]);
  s.y = lef(&m[12]);
  s.scale = lef(&m[16]);
  s.kept_float = lef(&m[20]);
  s.kept_a = le32(&m[24]);
  s.kept_b = le32(&m[28]);
  return s;
}

void Client::start(bool enabled, SendFn send) {
  std::shared_ptr<SendFn> fn;
  bool draws;
  {
    const std::lock_guard lock(mutex_);
    started_ = enabled;
    send_ = enabled && send ? std::make_shared<SendFn>(std::move(send)) : nullptr;
    cache_.clear();
    requests_.clear();
    state_.reset();
    warped_ = false;
    fn = send_;
    draws = client_draws_;
  }
  if (fn && draws) send_draws(fn, true);
}

void Client::stop() {
  const std::lock_guard lock(mutex_);
  started_ = false;
  send_.reset();
  cache_.clear();
  requests_.clear();
  state_.reset();
}

void Client::set_client_draws(bool draws) {
  std::shared_ptr<SendFn> fn;
  {
    const std::lock_guard lock(mutex_);
    if (draws == client_draws_) return;
    client_draws_ = draws;
    local_.reset();
    if (started_) fn = send_;
  }
  if (fn) send_draws(fn, draws);
}

std::optional<std::uint32_t> Client::request_check(std::uint64_t now_ms) {
  if (!state_) return std::nullopt;
  const std::uint32_t id = state_->shape_id;
  if (id == 0 || cache_.has(id) || cache_.has_partial(id)) return std::nullopt;
  auto it = std::find_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.id == id; });
  if (it != requests_.end()) {
    if (now_ms < it->at_ms + request_interval_ms) return std::nullopt;
    it->at_ms = now_ms;
    return id;
  }
  requests_.push_back({id, now_ms});
  if (requests_.size() > max_requests) requests_.pop_front();
  return id;
}

bool Client::receive(std::uint16_t type, std::span<const std::uint8_t> payload, std::uint64_t now_ms) {
  bool changed = false;
  std::optional<std::uint32_t> request;
  std::shared_ptr<SendFn> fn;
  {
    const std::lock_guard lock(mutex_);
    if (!started_) return false;
    if (type == shape_message) {
      const auto piece = parse_piece(payload);
      if (!piece) return false;
      changed = cache_.add(*piece) != nullptr;
      request = request_check(now_ms);
    } else if (type == state_message) {
      const auto next = parse_state(payload);
      if (!next) return false;
      if (state_ && static_cast<std::int16_t>(static_cast<std::uint16_t>(next->sequence - state_->sequence)) <= 0)
        return false;
      if (!state_ || state_->x != next->x || state_->y != next->y) warped_ = false;
      state_ = next;
      changed = true;
      request = request_check(now_ms);
    } else {
      return false;
    }
    if (request) fn = send_;
  }
  if (request && fn) send_request(fn, *request);
  return changed;
}

std::optional<Presentation> Client::presentation() {
  const std::lock_guard lock(mutex_);
  if (!started_ || !client_draws_ || !state_ || (state_->flags & 0x1) == 0 || (state_->flags & 0x2) != 0)
    return std::nullopt;
  Presentation p;
  p.shape = cache_.get(state_->shape_id);
  p.known = p.shape != nullptr;
  p.scale = state_->scale > 0 ? state_->scale : 1.0;
  return p;
}

WarpAnswer Client::warp(std::uint64_t now_ms, std::uint64_t hold_ms, double frame_width, double frame_height,
                        double region_width, double region_height) {
  const std::lock_guard lock(mutex_);
  if (!started_ || !client_draws_ || !state_ || (state_->flags & 0x5) != 0x5 || (state_->flags & 0x2) != 0 ||
      !local_ || !(region_width > 0) || !(region_height > 0) || !(frame_width > 0) || !(frame_height > 0) || warped_)
    return warp_answer::NoWarp{};
  auto far = [](double host, double local, double frame, double region) {
    return std::fabs(host - local) * frame >= std::max(frame / region, 2.0);
  };
  if (!far(state_->x, local_->x, frame_width, region_width) && !far(state_->y, local_->y, frame_height, region_height))
    return warp_answer::NoWarp{};
  const std::uint64_t due = local_->at_ms + hold_ms + warp_settle_ms;
  if (now_ms < due) return warp_answer::AskAgain{due};
  warped_ = true;
  local_->x = state_->x;
  local_->y = state_->y;
  return warp_answer::To{state_->x, state_->y};
}

void Client::report_local_pointer(double x, double y, std::uint64_t now_ms) {
  const std::lock_guard lock(mutex_);
  local_ = Local{x, y, now_ms};
}

bool Client::started() const {
  const std::lock_guard lock(mutex_);
  return started_;
}

bool Client::client_draws() const {
  const std::lock_guard lock(mutex_);
  return client_draws_;
}

std::optional<HostState> Client::host_state() const {
  const std::lock_guard lock(mutex_);
  return state_;
}

} // namespace kestrove_player::cursor
