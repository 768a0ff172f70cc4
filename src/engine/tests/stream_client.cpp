#include "stream_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

namespace e2e_stream {

std::string first_match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex{pattern}) ? m[1].str() : std::string{};
}

std::string https_get(const test::engine_host_t& host, const std::string& address,
                      const std::string& target) {
  return test::shell_output("curl -sk --max-time 120 --cert " + host.client_cert().string() +
                            " --key " + host.client_key().string() + " 'https://" + address + ":" +
                            std::to_string(host.base_port() - 5) + target + "' 2>&1");
}

std::string rtsp_request(const std::string& address, int port, const std::string& command,
                         const std::string& target, int cseq, const std::string& body) {
  std::string text = command + " rtsp://" + address + ":" + std::to_string(port) + target +
                     " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
  if (!body.empty()) {
    text += "Content-length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n" + body;

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0 &&
      ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

std::string announce_body(int max_fps, int max_kbps) {
  return "v=0\r\n"
         "a=x-nv-audio.surround.numChannels:2\r\n"
         "a=x-nv-audio.surround.channelMask:3\r\n"
         "a=x-nv-audio.surround.AudioQuality:0\r\n"
         "a=x-nv-video[0].packetSize:1392\r\n"
         "a=x-nv-video[0].clientViewportHt:720\r\n"
         "a=x-nv-video[0].clientViewportWd:1280\r\n"
         "a=x-nv-video[0].maxFPS:" +
         std::to_string(max_fps) +
         "\r\n"
         "a=x-nv-vqos[0].bw.maximumBitrateKbps:" +
         std::to_string(max_kbps) +
         "\r\n"
         "a=x-nv-video[0].videoEncoderSlicesPerFrame:1\r\n"
         "a=x-nv-video[0].maxNumReferenceFrames:1\r\n"
         // Session ids: the control connection is told apart by the connect data from SETUP.
         "a=x-fw-general.featureFlags:2\r\n";
}

media_socket_t::media_socket_t(int port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  target_.sin_family = AF_INET;
  target_.sin_port = htons(static_cast<std::uint16_t>(port));
  target_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}

media_socket_t::~media_socket_t() { ::close(fd_); }

void media_socket_t::ping(const std::string& payload, std::uint32_t sequence) {
  std::string datagram = payload;
  for (int shift : {24, 16, 8, 0}) {
    datagram += static_cast<char>((sequence >> shift) & 0xFF);
  }
  ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target_),
           sizeof(target_));
}

std::string media_socket_t::receive(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
    return {};
  }
  char buffer[2048];
  const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string{};
}

void media_socket_t::drain() {
  char buffer[2048];
  while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

} // namespace e2e_stream
