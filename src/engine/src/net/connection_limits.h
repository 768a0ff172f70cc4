#pragma once
// Caps on the connections a server holds, so that one peer holding thousands of slow
// connections can neither use up the process's descriptors nor crowd out other peers.
//
// Each server has a total cap and a cap per peer address. The desktop app, its proxy, its
// lease socket and the players all connect from 127.0.0.1 (or ::1), so those two addresses
// are exempt from the per-address cap; the total cap still holds for them. The last places
// under the total are kept for those two addresses, so that many peers elsewhere, each
// within its own share, cannot together shut the host's own clients out.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace net {

struct connection_caps_t {
  std::size_t total = 0;
  std::size_t per_address = 0;
  // Places of the total that only the local client addresses may take.
  std::size_t local_reserve = 0;
  // Places below those that only the local addresses and the priority ones (a server's own
  // choice: the viewer port's guests, say) may take.
  std::size_t priority_reserve = 0;
};

// Caps for one of the engine's TCP servers, sized from the process's descriptor limit so
// that every server at its cap together stays well below it.
connection_caps_t default_connection_caps();

// Whether an address text is the loopback address the local clients use (127.0.0.1, ::1
// or ::ffff:127.0.0.1), which the per-address cap leaves alone.
bool is_local_client_address(std::string_view address);

class connection_limiter_t {
  struct state_t;

public:
  // Held while a connection is open; letting go frees its place.
  class slot_t {
  public:
    slot_t() = default;
    slot_t(std::shared_ptr<state_t> state, std::string address);
    ~slot_t();
    slot_t(slot_t&& other) noexcept;
    slot_t& operator=(slot_t&& other) noexcept;
    slot_t(const slot_t&) = delete;
    slot_t& operator=(const slot_t&) = delete;

  private:
    void release();
    std::shared_ptr<state_t> state_;
    std::string address_;
  };

  explicit connection_limiter_t(connection_caps_t caps);

  // A place for a new connection from this address (its text as the socket gives it), or
  // nothing when a cap is reached. A priority address may use the priority reserve. With
  // over_pool, a stranger may go past its pool up to the total: for a place another connection
  // is about to give up. Safe from any thread.
  std::optional<slot_t> acquire(std::string_view address, bool priority = false,
                                bool over_pool = false);
  // The connections strangers (neither local nor priority) may hold together.
  std::size_t strangers_pool() const;

  std::size_t open() const;
  std::size_t open_from(std::string_view address) const;
  const connection_caps_t& caps() const { return caps_; }

private:
  connection_caps_t caps_;
  std::shared_ptr<state_t> state_;
};

} // namespace net
