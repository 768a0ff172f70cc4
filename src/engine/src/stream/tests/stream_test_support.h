#pragma once
// What the stream tests share: free stream ports, one-shot RTSP requests as a player sends
// them, a complete ANNOUNCE body and a bounded wait.

#include <chrono>
#include <string>
#include <thread>

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/write.hpp>

#include "child_process.h"

namespace stream_test {

using namespace std::literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

// A base port whose stream ports (base - 5 to base + 21) are this process's alone: a pick from
// the ephemeral range could be handed to another test's port-0 socket before the session binds it.
inline std::uint16_t free_base_port() { return static_cast<std::uint16_t>(::test::free_base_port()); }

// One request on a connection of its own; everything until the server closes.
inline std::string rtsp_request(std::uint16_t port, const std::string& text) {
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  timeval tv{20, 0};
  setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  asio::write(sock, asio::buffer(text));
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(sock.native_handle(), buf, sizeof(buf), 0);
    if (n <= 0) {
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

inline std::string request(const char* command, const std::string& target, int cseq,
                           const std::string& body = {}) {
  std::string text =
      std::string(command) + " " + target + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
  if (!body.empty()) {
    text += "Content-length: " + std::to_string(body.size()) + "\r\n";
  }
  return text + "\r\n" + body;
}

inline const std::string announce_body = "v=0\r\n"
                                           "a=x-nv-audio.surround.numChannels:2\r\n"
                                           "a=x-nv-audio.surround.channelMask:3\r\n"
                                           "a=x-nv-audio.surround.AudioQuality:0\r\n"
                                           "a=x-nv-video[0].packetSize:1392\r\n"
                                           "a=x-nv-video[0].clientViewportHt:720\r\n"
                                           "a=x-nv-video[0].clientViewportWd:1280\r\n"
                                           "a=x-nv-video[0].maxFPS:60\r\n"
                                           "a=x-nv-vqos[0].bw.maximumBitrateKbps:10000\r\n"
                                           "a=x-nv-video[0].videoEncoderSlicesPerFrame:1\r\n"
                                           "a=x-nv-video[0].maxNumReferenceFrames:1\r\n"
                                           "a=x-fw-general.featureFlags:2\r\n";

template <class Pred> bool wait_for(Pred pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

} // namespace stream_test
