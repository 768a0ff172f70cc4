#pragma once
// What the control stream's source files share: the transport slots behind their locks and
// the bodies of its threads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "gs_enet/host.h"
#include "gs_session/control.h"
#include "gs_session/platform.h"

namespace gs_session::control {

// The longest single service of the reliable-UDP host, so that a stop or a flag is seen soon.
inline constexpr std::uint32_t service_step_ms = 100;
// The transport gives up on a host that acknowledged nothing for this long.
inline constexpr std::uint32_t peer_timeout_ms = 10000;
// A host that answers is never this quiet: it acknowledges the pings sent twice a second. A
// disconnect after such a silence is the transport's time-out, not the host's goodbye.
inline constexpr std::uint32_t host_silent_ms = peer_timeout_ms / 2;

// The clock of the waits around a DISCONNECT, the host's or our own.
inline std::chrono::steady_clock::time_point disconnect_clock(const Shared& s) {
  return s.settings().now ? s.settings().now() : std::chrono::steady_clock::now();
}

// The reliable-UDP host and its one peer, under Shared::enet_mutex.
struct EnetCtl {
  std::unique_ptr<gs_enet::host::Host> host;
  std::size_t peer = 0;
};

// The TCP control connection of hosts below major 5. A message and its reply form one
// exchange under `exchange`, so concurrent senders neither interleave their bytes nor read
// each other's replies.
struct TcpConnection {
  platform::Socket socket;
  std::mutex exchange;
};

// The thread bodies; each holds its share of the record while it runs.
void control_receive_thread(std::shared_ptr<Shared> shared, platform::Socket wake);
void async_callback_thread(std::shared_ptr<Shared> shared);
void loss_stats_thread(std::shared_ptr<Shared> shared);
void request_idr_thread(std::shared_ptr<Shared> shared);
void invalidate_ref_frames_thread(std::shared_ptr<Shared> shared);

// The disconnect intercept of the control peer, installed on its host.
gs_enet::host::Intercept make_disconnect_intercept(Shared& shared, gs_enet::host::Host& host,
                                                   std::size_t peer,
                                                   const gs_enet::socket::Endpoint& remote);

// Names the calling thread.
void name_thread(const char* name);
// errno of the last failure, -1 when it carried none.
int os_error();
void set_last_error(int error);

} // namespace gs_session::control
