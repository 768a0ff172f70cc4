// The control stream's set-up, start and stop: the transport (reliable UDP, or TCP for the
// oldest hosts), the start messages, the threads, and their orderly end.
#include "gs_session/control.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "control_internal.h"

namespace gs_session::control {

namespace {

using gs_enet::host::Event;
using gs_enet::host::EventType;
using gs_enet::peer::PeerState;

constexpr std::uint16_t tcp_control_port = 47995;
constexpr int control_connect_timeout_s = 10;
constexpr std::size_t channel_count = 48;
constexpr std::uint32_t connect_timeout_ms = 10000;
constexpr std::uint32_t disconnect_budget_ms = 2000;
// DSCP 46 (expedited forwarding) with ECN bits 01.
constexpr int traffic_class = 185;
constexpr std::int32_t timed_out = 60;

std::optional<gs_enet::socket::Endpoint> endpoint(const platform::SocketAddr& address) {
  sockaddr_storage storage;
  const auto length = address.to_sockaddr(storage);
  return gs_enet::socket::Endpoint::from(reinterpret_cast<const sockaddr*>(&storage), length);
}

} // namespace

ControlStream ControlStream::initialize(const ControlSettings& settings,
                                        std::shared_ptr<listener::Callbacks> callbacks,
                                        std::shared_ptr<tallowfen::TallowfenSession> session) {
  auto shared = std::make_shared<Shared>(settings, std::move(callbacks), std::move(session));
  shared->session().initialize_session();
  return ControlStream{std::move(shared)};
}

ControlStream::~ControlStream() {
  if (!threads_.empty() || timing_thread_.joinable()) {
    stop();
  }
}

std::optional<std::int32_t> ControlStream::spawn(ThreadKind kind, std::function<void()> body) {
  try {
    threads_.emplace_back(kind, std::thread{std::move(body)});
  } catch (const std::system_error& e) {
    return e.code().value() != 0 ? e.code().value() : -1;
  }
  return std::nullopt;
}

void ControlStream::join(ThreadKind kind) {
  for (auto& [k, thread] : threads_) {
    if (k == kind && thread.joinable()) {
      thread.join();
    }
  }
}

std::int32_t ControlStream::start_tcp() {
  auto& s = *shared_;
  auto socket = platform::connect_tcp_socket(s.settings().remote, tcp_control_port,
                                             control_connect_timeout_s);
  if (!socket) {
    s.stopping_.store(true);
    return socket.error().code != 0 ? socket.error().code : -1;
  }
  const int on = 1;
  (void)::setsockopt(socket->fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto connection = std::make_shared<TcpConnection>();
  connection->socket = std::move(socket).value();
  std::lock_guard lock{s.tcp_mutex};
  s.tcp_connection = std::move(connection);
  return 0;
}

std::int32_t ControlStream::start_enet() {
  auto& s = *shared_;
  const auto& settings = s.settings();
  std::optional<gs_enet::socket::Endpoint> bind;
  if (settings.local) {
    bind = endpoint(*settings.local);
  }
  const bool ipv6 = !settings.remote.ip.is_v4();
  auto host = gs_enet::host::Host::create(ipv6, bind, 1, channel_count, 0, 0);
  if (!host) {
    s.stopping_.store(true);
    return -1;
  }
  // Not on this platform: SO_NET_SERVICE_TYPE. Failures only cost priority.
  const int fd = host->socket_fd();
  (void)::setsockopt(fd, IPPROTO_IP, IP_TOS, &traffic_class, sizeof traffic_class);
  if (ipv6) {
    (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &traffic_class, sizeof traffic_class);
  }
  auto remote = endpoint(platform::SocketAddr{settings.remote.ip, settings.control_port,
                                              settings.remote.flowinfo, settings.remote.scope_id});
  std::optional<std::size_t> peer;
  if (remote) {
    peer = host->connect(*remote, channel_count, settings.connect_data);
  }
  if (!peer) {
    s.stopping_.store(true);
    return -1;
  }
  // The host's own address as the peer holds it (IPv4 mapped on an IPv6 host): the only
  // source whose lone DISCONNECT is held back.
  host->set_intercept(make_disconnect_intercept(s, *host, *peer, host->peer_address(*peer)));
  s.intercept_installed.store(true);

  Event event;
  int rc = 0;
  int error = -1;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds{connect_timeout_ms};
  bool interrupted = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    if (s.callbacks().interrupted()) {
      interrupted = true;
      break;
    }
    errno = 0;
    rc = host->service(&event, std::min<std::uint32_t>(service_step_ms,
                                                       static_cast<std::uint32_t>(left.count())));
    if (rc < 0) {
      error = os_error();
      break;
    }
    if (rc > 0 && event.type != EventType::None) {
      break;
    }
  }
  std::int32_t result = 0;
  const std::string prefix =
      "Failed to establish ENet connection on UDP port " + std::to_string(settings.control_port);
  if (interrupted || rc < 0) {
    result = interrupted ? -1 : error;
    s.log(prefix + ": error " + std::to_string(result));
  } else if (rc == 0 || event.type == EventType::None) {
    result = timed_out;
    s.log(prefix + ": timed out");
  } else if (event.type != EventType::Connect) {
    result = static_cast<std::int32_t>(event.type);
    s.log(prefix + ": unexpected event " + std::to_string(result));
  }
  if (result != 0) {
    s.stopping_.store(true);
    host->peer_reset(*peer);
    s.intercept_installed.store(false);
    return result;
  }

  // The connect's acknowledgement leaves now, not at the next service.
  host->flush();
  host->peer_timeout(*peer, 2, peer_timeout_ms, peer_timeout_ms);
  platform::Socket wake{::dup(host->socket_fd())};
  {
    std::lock_guard lock{s.enet_mutex};
    s.enet = std::make_unique<EnetCtl>();
    s.enet->host = std::move(host);
    s.enet->peer = *peer;
  }
  if (wake.fd() < 0) {
    abort_start();
    return -1;
  }
  if (const auto failed = spawn(ThreadKind::ControlRecv,
                                [shared = shared_, wake = std::make_shared<platform::Socket>(
                                                       std::move(wake))]() mutable {
                                  control_receive_thread(shared, std::move(*wake));
                                })) {
    abort_start();
    return *failed;
  }
  return 0;
}

std::int32_t ControlStream::start() {
  auto& s = *shared_;
  const auto& table = s.table();
  if (const auto rc = s.major() < 5 ? start_tcp() : start_enet(); rc != 0) {
    return rc;
  }
  for (std::size_t i : {message::start_a, message::start_b}) {
    const auto& fixed = i == 0 ? table.payload0 : table.payload1;
    const std::span<const std::uint8_t> payload{
        fixed.data(), std::min<std::size_t>(fixed.size(), table.lengths[i])};
    if (!s.send_message_and_discard_reply(table.types[i], payload, 0)) {
      const int error = Shared::last_error();
      s.log(std::string{"Start "} + (i == 0 ? "A" : "B") + " failed: " + std::to_string(error));
      abort_start();
      return error;
    }
  }
  const std::pair<ThreadKind, void (*)(std::shared_ptr<Shared>)> senders[] = {
      {ThreadKind::LossStats, loss_stats_thread},
      {ThreadKind::ReqIdrFrame, request_idr_thread},
      {ThreadKind::CtrlAsyncCb, async_callback_thread},
      {ThreadKind::InvRefFrames, invalidate_ref_frames_thread},
  };
  for (const auto& [kind, body] : senders) {
    if (kind == ThreadKind::InvRefFrames && !s.settings().reference_frame_invalidation) {
      continue;
    }
    if (const auto failed = spawn(kind, [shared = shared_, body = body] { body(shared); })) {
      abort_start();
      return *failed;
    }
  }
  if (s.extended() && (s.session().effective_capabilities() & tallowfen::capability::timing)) {
    try {
      timing_thread_ = std::thread{[shared = shared_] {
        name_thread("TfTiming");
        tallowfen::SystemTimingClock clock;
        shared->session().run_timing(
            shared->stop_flag(ThreadKind::TfTiming), clock,
            [&shared](std::span<const std::uint8_t> payload) {
              (void)shared->tf_send_control_message(tallowfen::message_type::clock_ping, payload,
                                                    false);
            });
      }};
    } catch (const std::system_error&) {
      s.log("Tallowfen timing thread could not be started; latency stats unavailable");
    }
  }
  return 0;
}

void ControlStream::abort_start() {
  auto& s = *shared_;
  s.stopping_.store(true);
  s.idr_event.set();
  s.callback_queue.shut_down();
  if (const auto tcp = s.tcp()) {
    ::shutdown(tcp->socket.fd(), SHUT_RDWR);
  } else {
    s.callbacks().set_interrupted();
  }
  // Queues stopped too, so InvRefFrames leaves its wait.
  s.ref_frame_queue.stop();
  s.fec_status_queue.stop();
  for (auto& [kind, thread] : threads_) {
    s.stop_flag(kind).store(true);
    if (thread.joinable()) {
      thread.join();
    }
  }
  threads_.clear();
  {
    std::lock_guard lock{s.tcp_mutex};
    s.tcp_connection.reset();
  }
  std::unique_ptr<EnetCtl> enet;
  {
    std::lock_guard lock{s.enet_mutex};
    enet = std::move(s.enet);
  }
  if (enet && enet->host) {
    enet->host->peer_disconnect_now(enet->peer, 0);
  }
}

void ControlStream::stop() {
  auto& s = *shared_;
  s.stopping_.store(true);
  if (timing_thread_.joinable()) {
    s.stop_flag(ThreadKind::TfTiming).store(true);
    timing_thread_.join();
  }
  s.ref_frame_queue.stop();
  s.fec_status_queue.stop();
  s.callback_queue.drain();
  s.idr_event.set();
  if (const auto tcp = s.tcp()) {
    ::shutdown(tcp->socket.fd(), SHUT_RDWR);
  }
  for (auto& [kind, thread] : threads_) {
    s.stop_flag(kind).store(true);
  }
  for (const auto kind : {ThreadKind::LossStats, ThreadKind::ReqIdrFrame, ThreadKind::ControlRecv,
                          ThreadKind::CtrlAsyncCb, ThreadKind::InvRefFrames}) {
    join(kind);
  }
  threads_.clear();

  std::unique_ptr<EnetCtl> enet;
  {
    std::lock_guard lock{s.enet_mutex};
    enet = std::move(s.enet);
  }
  if (enet && enet->host) {
    auto& host = *enet->host;
    const auto peer = enet->peer;
    // Stopping on our side: a DISCONNECT of the host now is the answer, not news.
    host.set_intercept({});
    s.intercept_installed.store(false);
    if (host.peer_state(peer) == PeerState::Connected) {
      if (!host.peer_has_outgoing_commands(peer)) {
        host.peer_disconnect(peer, 0);
      } else {
        host.peer_disconnect_later(peer, 0);
      }
      auto deadline = disconnect_clock(s) + std::chrono::milliseconds{disconnect_budget_ms};
      while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - disconnect_clock(s));
        if (left.count() <= 0) {
          break;
        }
        Event event;
        const int rc = host.service(
            &event,
            std::min<std::uint32_t>(service_step_ms, static_cast<std::uint32_t>(left.count())));
        if (rc < 0 || event.type == EventType::Disconnect) {
          break;
        }
        if (rc > 0) {
          // Received packets are dropped with the event; the budget starts again.
          deadline = disconnect_clock(s) + std::chrono::milliseconds{disconnect_budget_ms};
        }
      }
    } else {
      host.peer_disconnect_now(peer, 0);
    }
    for (std::size_t i = 0; i < host.peer_count(); ++i) {
      host.peer_reset(i);
    }
  }
  enet.reset();
  std::lock_guard lock{s.tcp_mutex};
  s.tcp_connection.reset();
}

} // namespace gs_session::control
