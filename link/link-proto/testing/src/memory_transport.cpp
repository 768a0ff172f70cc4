#include "link_proto_testing/memory_transport.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace link_proto::testing {

struct memory_side_t {
  // The receiver's own wake-up, so that a message wakes only the end it is for; test waits
  // use the pair's `changed`.
  std::condition_variable arrived;
  std::deque<receive_result_t> inbox;
  bool input_over = false; // an end or failure is in the inbox
  std::optional<std::string> send_error;
  bool holding = false;
  std::size_t held = 0;
  std::size_t receiving = 0;
};

struct memory_pair_state_t {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::array<memory_side_t, 2> sides;
  bool shut_down = false;
};

memory_end_t::memory_end_t(std::shared_ptr<memory_pair_state_t> state, int side)
    : m_state(std::move(state)), m_side(side)
{
}

std::string memory_end_t::send_binary(std::vector<std::uint8_t> message)
{
  std::unique_lock lock(m_state->mutex);
  auto& own = m_state->sides[m_side];
  ++own.held;
  m_state->changed.notify_all();
  m_state->changed.wait(lock, [&] { return !own.holding || m_state->shut_down; });
  --own.held;
  if (own.send_error) {
    return *own.send_error;
  }
  if (m_state->shut_down) {
    return "connection closed";
  }
  auto& peer = m_state->sides[1 - m_side];
  if (!peer.input_over) {
    receive_result_t result;
    result.status = receive_result_t::status_e::message;
    result.message = {message_kind_e::binary,
                      std::make_shared<const std::vector<std::uint8_t>>(std::move(message))};
    peer.inbox.push_back(std::move(result));
    peer.arrived.notify_one();
  }
  m_state->changed.notify_all();
  return {};
}

receive_result_t memory_end_t::receive()
{
  std::unique_lock lock(m_state->mutex);
  auto& own = m_state->sides[m_side];
  ++own.receiving;
  m_state->changed.notify_all();
  own.arrived.wait(lock, [&] { return !own.inbox.empty() || m_state->shut_down; });
  --own.receiving;
  if (own.inbox.empty()) {
    return {};
  }
  receive_result_t result = std::move(own.inbox.front());
  // The end or the failure stays for every later call.
  if (result.status == receive_result_t::status_e::message || own.inbox.size() > 1) {
    own.inbox.pop_front();
  }
  m_state->changed.notify_all();
  return result;
}

void memory_end_t::shutdown()
{
  {
    std::lock_guard lock(m_state->mutex);
    m_state->shut_down = true;
    for (auto& side : m_state->sides) {
      side.arrived.notify_all();
    }
  }
  m_state->changed.notify_all();
}

void memory_end_t::inject(message_kind_e kind, std::vector<std::uint8_t> data)
{
  std::lock_guard lock(m_state->mutex);
  auto& own = m_state->sides[m_side];
  if (own.input_over) {
    return;
  }
  receive_result_t result;
  result.status = receive_result_t::status_e::message;
  result.message = {kind, std::make_shared<const std::vector<std::uint8_t>>(std::move(data))};
  own.inbox.push_back(std::move(result));
  own.arrived.notify_all();
  m_state->changed.notify_all();
}

void memory_end_t::end_input()
{
  std::lock_guard lock(m_state->mutex);
  auto& own = m_state->sides[m_side];
  if (!own.input_over) {
    own.input_over = true;
    own.inbox.push_back({});
    own.arrived.notify_all();
  }
  m_state->changed.notify_all();
}

void memory_end_t::fail_input(std::string error)
{
  std::lock_guard lock(m_state->mutex);
  auto& own = m_state->sides[m_side];
  if (!own.input_over) {
    own.input_over = true;
    receive_result_t result;
    result.status = receive_result_t::status_e::failed;
    result.error = std::move(error);
    own.inbox.push_back(std::move(result));
    own.arrived.notify_all();
  }
  m_state->changed.notify_all();
}

void memory_end_t::fail_sends(std::string error)
{
  std::lock_guard lock(m_state->mutex);
  m_state->sides[m_side].send_error = std::move(error);
  m_state->changed.notify_all();
}

void memory_end_t::hold_sends()
{
  std::lock_guard lock(m_state->mutex);
  m_state->sides[m_side].holding = true;
}

void memory_end_t::resume_sends()
{
  std::lock_guard lock(m_state->mutex);
  m_state->sides[m_side].holding = false;
  m_state->changed.notify_all();
}

void memory_end_t::wait_held_sends(std::size_t count)
{
  std::unique_lock lock(m_state->mutex);
  auto& own = m_state->sides[m_side];
  m_state->changed.wait(lock, [&] { return own.held >= count || m_state->shut_down; });
}

void memory_end_t::wait_receiving()
{
  std::unique_lock lock(m_state->mutex);
  auto& own = m_state->sides[m_side];
  m_state->changed.wait(
      lock, [&] { return (own.receiving > 0 && own.inbox.empty()) || m_state->shut_down; });
}

bool memory_end_t::is_shut_down() const
{
  std::lock_guard lock(m_state->mutex);
  return m_state->shut_down;
}

std::size_t memory_end_t::queued() const
{
  std::lock_guard lock(m_state->mutex);
  return m_state->sides[m_side].inbox.size();
}

std::pair<std::shared_ptr<memory_end_t>, std::shared_ptr<memory_end_t>> memory_transport_pair()
{
  auto state = std::make_shared<memory_pair_state_t>();
  return {std::make_shared<memory_end_t>(state, 0), std::make_shared<memory_end_t>(state, 1)};
}

} // namespace link_proto::testing
