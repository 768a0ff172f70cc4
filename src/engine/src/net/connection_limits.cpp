#include "net/connection_limits.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <sys/resource.h>

namespace net {

namespace {

// The engine runs four TCP servers (GameStream HTTP and HTTPS, the local API, RTSP); the
// share leaves room for a fifth and for everything else the process opens.
constexpr std::size_t server_shares = 6;
constexpr std::size_t reserved_descriptors = 128;
constexpr std::size_t min_total = 16;
constexpr std::size_t max_total = 1024;
constexpr std::size_t min_per_address = 4;
constexpr std::size_t max_per_address = 64;
// A quarter of the total stays for the host's own clients: the desktop app's link, its lease
// and a local player together open far fewer.
constexpr std::size_t local_reserve_share = 4;
constexpr std::size_t min_local_reserve = 4;

// "::ffff:a.b.c.d" names the IPv4 peer of a dual-stack socket.
std::string_view unmapped(std::string_view address) {
  constexpr std::string_view mapped = "::ffff:";
  if (address.size() > mapped.size() && address.substr(0, mapped.size()) == mapped &&
      address.find('.') != std::string_view::npos) {
    address.remove_prefix(mapped.size());
  }
  return address;
}

} // namespace

struct connection_limiter_t::state_t {
  mutable std::mutex mutex;
  std::size_t open = 0;
  std::unordered_map<std::string, std::size_t> per_address;
};

connection_caps_t default_connection_caps() {
  rlimit limit{};
  std::size_t descriptors = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    descriptors = static_cast<std::size_t>(limit.rlim_cur);
  }
  const std::size_t usable =
      descriptors > 2 * reserved_descriptors ? descriptors - reserved_descriptors : descriptors / 2;
  connection_caps_t caps;
  caps.total = std::clamp(usable / server_shares, min_total, max_total);
  caps.per_address = std::clamp(caps.total / 8, min_per_address, max_per_address);
  caps.local_reserve = std::max(caps.total / local_reserve_share, min_local_reserve);
  return caps;
}

bool is_local_client_address(std::string_view address) {
  address = unmapped(address);
  return address == "127.0.0.1" || address == "::1";
}

connection_limiter_t::slot_t::slot_t(std::shared_ptr<state_t> state, std::string address)
    : state_{std::move(state)}, address_{std::move(address)} {}

connection_limiter_t::slot_t::~slot_t() {
  release();
}

connection_limiter_t::slot_t::slot_t(slot_t&& other) noexcept
    : state_{std::move(other.state_)}, address_{std::move(other.address_)} {}

connection_limiter_t::slot_t& connection_limiter_t::slot_t::operator=(slot_t&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    address_ = std::move(other.address_);
  }
  return *this;
}

void connection_limiter_t::slot_t::release() {
  if (!state_) {
    return;
  }
  // Kept until the lock is let go: past its limiter this place holds the state's last
  // reference, and the state's lock goes with it.
  const auto state = std::move(state_);
  std::lock_guard lock{state->mutex};
  --state->open;
  if (auto it = state->per_address.find(address_); it != state->per_address.end()) {
    if (--it->second == 0) {
      state->per_address.erase(it);
    }
  }
}

connection_limiter_t::connection_limiter_t(connection_caps_t caps)
    : caps_{caps}, state_{std::make_shared<state_t>()} {}

std::size_t connection_limiter_t::strangers_pool() const {
  const std::size_t reserve = std::min(caps_.local_reserve + caps_.priority_reserve, caps_.total);
  return caps_.total - reserve;
}

std::optional<connection_limiter_t::slot_t>
connection_limiter_t::acquire(std::string_view address, bool priority, bool over_pool) {
  address = unmapped(address);
  const bool local = is_local_client_address(address);
  const std::size_t local_reserve = std::min(caps_.local_reserve, caps_.total);
  std::size_t cap = caps_.total;
  if (!local) {
    cap = priority ? caps_.total - local_reserve : strangers_pool();
    if (over_pool) {
      cap = caps_.total;
    }
  }
  std::lock_guard lock{state_->mutex};
  if (state_->open >= cap) {
    return std::nullopt;
  }
  std::string key{address};
  auto& from_address = state_->per_address[key];
  if (from_address >= caps_.per_address && !local) {
    return std::nullopt;
  }
  ++from_address;
  ++state_->open;
  return slot_t{state_, std::move(key)};
}

std::size_t connection_limiter_t::open() const {
  std::lock_guard lock{state_->mutex};
  return state_->open;
}

std::size_t connection_limiter_t::open_from(std::string_view address) const {
  std::lock_guard lock{state_->mutex};
  auto it = state_->per_address.find(std::string{unmapped(address)});
  return it == state_->per_address.end() ? 0 : it->second;
}

} // namespace net
