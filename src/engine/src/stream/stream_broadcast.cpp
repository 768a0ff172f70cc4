// The broadcast context every stream shares: the control host and the two media sockets,
// and the four threads serving them. The first reference opens it, the last one closes it.

#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>

#include "config/config.h"
#include "enet/enet.h"
#include "core/globals.h"
#include "core/logging.h"
#include "stream/stream_session.h"

namespace stream {

namespace {
safe::shared_t<broadcast_ctx_t> broadcast{start_broadcast, end_broadcast};
} // namespace

broadcast_ref_t broadcast_ref() {
  return broadcast.ref();
}

broadcast_ctx_t::broadcast_ctx_t() = default;

broadcast_ctx_t::~broadcast_ctx_t() {
  control_server.host.reset();
  boost::system::error_code ec;
  audio_socket.close(ec);
  video_socket.close(ec);
  io.stop();
  for (auto* t : {&control_thread, &audio_thread, &video_thread, &recv_thread}) {
    if (t->joinable()) {
      t->request_stop();
      t->join();
    }
  }
  registrations.reset();
}

int start_broadcast(broadcast_ctx_t& ctx) {
  const auto family =
      net::get_effective_address_family(net::af_from_enum_string(config::brindlow.address_family));
  const auto protocol = family == net::ipv4 ? udp::v4() : udp::v6();
  const auto control_port = net::map_port(10);
  const auto video_port = net::map_port(9);
  const auto audio_port = net::map_port(11);

  ENetAddress address{};
  ctx.control_server.host = net::host_create(family, address, control_port);
  if (!ctx.control_server.host) {
    TF_LOG(error) << "Couldn't bind Control server to port [" << control_port
                  << "], likely another process already bound to the port";
    return -1;
  }

  boost::system::error_code ec;
  ctx.video_socket.open(protocol, ec);
  if (ec) {
    TF_LOG(fatal) << "Couldn't open socket for Video server: " << ec.message();
    return -1;
  }
  ctx.video_socket.set_option(asio::socket_base::send_buffer_size(1024 * 1024), ec);
  if (ec) {
    TF_LOG(error) << "Failed to set video socket send buffer size (SO_SENDBUF)";
  }

  const auto bind_text = net::get_bind_address(family);
  const auto bind_address = asio::ip::make_address(bind_text, ec);
  if (ec) {
    TF_LOG(fatal) << "Invalid bind address: " << bind_text << " - " << ec.message();
    return -1;
  }
  ctx.video_socket.bind(udp::endpoint(bind_address, video_port), ec);
  if (ec) {
    TF_LOG(fatal) << "Couldn't bind Video server to port [" << video_port << "]: " << ec.message();
    return -1;
  }
  ctx.audio_socket.open(protocol, ec);
  if (ec) {
    TF_LOG(fatal) << "Couldn't open socket for Audio server: " << ec.message();
    return -1;
  }
  ctx.audio_socket.bind(udp::endpoint(bind_address, audio_port), ec);
  if (ec) {
    TF_LOG(fatal) << "Couldn't bind Audio server to port [" << audio_port << "]: " << ec.message();
    return -1;
  }

  ctx.registrations = std::make_shared<safe::queue_t<registration_t>>(30);
  ctx.video_packets = mail::man->queue<video::packet_t>(mail::video_packets);
  ctx.audio_packets = mail::man->queue<audio::packet_t>(mail::audio_packets);

  ctx.video_thread = std::jthread([&ctx, packets = ctx.video_packets]() mutable {
    videoBroadcastThread(ctx.video_socket, std::move(packets));
  });
  ctx.audio_thread = std::jthread([&ctx, packets = ctx.audio_packets]() mutable {
    audioBroadcastThread(ctx.audio_socket, std::move(packets));
  });
  ctx.control_thread = std::jthread([&ctx] { controlBroadcastThread(&ctx.control_server); });
  ctx.recv_thread = std::jthread([&ctx] { recvThread(ctx); });
  return 0;
}

void end_broadcast(broadcast_ctx_t& ctx) {
  auto broadcast_shutdown = mail::man->event<bool>(mail::broadcast_shutdown);
  broadcast_shutdown->raise(true);

  ctx.video_packets->stop();
  ctx.audio_packets->stop();
  ctx.registrations->stop();

  ctx.io.stop();

  boost::system::error_code ec;
  ctx.video_socket.close(ec);
  if (ec) {
    throw boost::system::system_error(ec, "close");
  }
  ctx.audio_socket.close(ec);
  if (ec) {
    throw boost::system::system_error(ec, "close");
  }

  TF_LOG(debug) << "Waiting for main listening thread to end...";
  ctx.recv_thread.join();
  TF_LOG(debug) << "Waiting for main video thread to end...";
  ctx.video_thread.join();
  TF_LOG(debug) << "Waiting for main audio thread to end...";
  ctx.audio_thread.join();
  TF_LOG(debug) << "Waiting for main control thread to end...";
  ctx.control_thread.join();
  TF_LOG(debug) << "All broadcasting threads ended";
  ctx.video_packets.reset();
  ctx.audio_packets.reset();

  broadcast_shutdown->reset();
}

} // namespace stream
