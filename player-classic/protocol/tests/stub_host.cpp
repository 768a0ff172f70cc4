#include "stub_host.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <strings.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "enet/enet.h"

namespace stub {

namespace {

using namespace std::chrono;

sockaddr_in v4(const std::string& address, std::uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
  return sin;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in sin{};
  socklen_t length = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &length);
  return ntohs(sin.sin_port);
}

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

bytes_t rtsp_iv(std::uint32_t sequence, char sender) {
  bytes_t iv(12, 0);
  for (int i = 0; i < 4; ++i) {
    iv[i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  }
  iv[10] = static_cast<std::uint8_t>(sender);
  iv[11] = 'R';
  return iv;
}

// Reads one request off a TCP connection: the envelope's announced length, or the headers
// and the body that Content-length announces.
std::optional<std::string> read_request(int fd, bool encrypted) {
  std::string data;
  char buffer[4096];
  for (;;) {
    if (encrypted && data.size() >= 8) {
      std::size_t want = 24 + (be32(reinterpret_cast<const std::uint8_t*>(data.data())) & 0x7FFFFFFF);
      if (data.size() >= want) {
        return data;
      }
    } else if (!encrypted) {
      auto end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t body = 0;
        if (auto request = parse_rtsp_request(data.substr(0, end + 4))) {
          auto length = request->header("Content-length");
          body = length.empty() ? 0 : std::stoul(length);
        }
        if (data.size() >= end + 4 + body) {
          return data;
        }
      }
    }
    if (!readable(fd, 10000)) {
      return std::nullopt;
    }
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      return std::nullopt;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

} // namespace

bool gcm_encrypt(const bytes_t& key, const bytes_t& iv, const bytes_t& plaintext,
                 bytes_t& ciphertext, bytes_t& tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ciphertext.assign(plaintext.size(), 0);
  tag.assign(16, 0);
  int n = 0;
  int f = 0;
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) == 1 &&
            EVP_EncryptUpdate(ctx, ciphertext.data(), &n, plaintext.data(),
                              static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, ciphertext.data() + n, &f) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bool gcm_decrypt(const bytes_t& key, const bytes_t& iv, const bytes_t& ciphertext,
                 const bytes_t& tag, bytes_t& plaintext) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  plaintext.assign(ciphertext.size(), 0);
  int n = 0;
  int f = 0;
  bytes_t t = tag;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) == 1 &&
            EVP_DecryptUpdate(ctx, plaintext.data(), &n, ciphertext.data(),
                              static_cast<int>(ciphertext.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, t.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, plaintext.data() + n, &f) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bytes_t le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

bytes_t control_iv(bool twelve_byte, std::uint32_t sequence, char sender) {
  if (!twelve_byte) {
    bytes_t iv(16, 0);
    iv[0] = static_cast<std::uint8_t>(sequence);
    return iv;
  }
  bytes_t iv(12, 0);
  for (int i = 0; i < 4; ++i) {
    iv[i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  }
  iv[10] = static_cast<std::uint8_t>(sender);
  iv[11] = 'C';
  return iv;
}

std::string rtsp_request_t::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      return value;
    }
  }
  return {};
}

std::optional<rtsp_request_t> parse_rtsp_request(const std::string& text) {
  auto end = text.find("\r\n\r\n");
  if (end == std::string::npos) {
    return std::nullopt;
  }
  rtsp_request_t request;
  std::size_t line_end = text.find("\r\n");
  std::string first = text.substr(0, line_end);
  auto space1 = first.find(' ');
  auto space2 = first.rfind(' ');
  if (space1 == std::string::npos || space2 == space1) {
    return std::nullopt;
  }
  request.command = first.substr(0, space1);
  request.target = first.substr(space1 + 1, space2 - space1 - 1);
  std::size_t at = line_end + 2;
  while (at < end) {
    std::size_t next = text.find("\r\n", at);
    std::string line = text.substr(at, next - at);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') {
        value.erase(0, 1); // the separator; a value may itself be a space
      }
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    at = next + 2;
  }
  request.body = text.substr(end + 4);
  return request;
}

std::string format_rtsp_reply(const rtsp_request_t& request, const rtsp_reply_t& reply) {
  std::string text = "RTSP/1.0 " + std::to_string(reply.status) +
                     (reply.status == 200 ? " OK" : " Error") + "\r\n";
  text += "CSeq: " + request.header("CSeq") + "\r\n";
  for (const auto& [name, value] : reply.headers) {
    text += name + ": " + value + "\r\n";
  }
  if (!reply.body.empty()) {
    text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  return text + "\r\n" + reply.body;
}

// --- UDP sink ------------------------------------------------------------------------------

udp_sink_t::udp_sink_t(const std::string& address) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  auto sin = v4(address, 0);
  bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  port_ = bound_port(fd_);
  thread_ = std::thread([this] {
    char buffer[2048];
    while (!stop_) {
      if (!readable(fd_, 50)) {
        continue;
      }
      sockaddr_storage from{};
      socklen_t fromLength = sizeof from;
      ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                           &fromLength);
      if (n > 0) {
        std::lock_guard lock{mutex_};
        sender_ = from;
        sender_length_ = fromLength;
        last_.assign(buffer, static_cast<std::size_t>(n));
        if (count_ == 0) {
          first_ = last_;
        }
        ++count_;
      }
    }
  });
}

udp_sink_t::~udp_sink_t() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

std::string udp_sink_t::last() const {
  std::lock_guard lock{mutex_};
  return last_;
}

std::string udp_sink_t::first() const {
  std::lock_guard lock{mutex_};
  return first_;
}

bool udp_sink_t::reply(const std::vector<std::uint8_t>& datagram) const {
  std::lock_guard lock{mutex_};
  if (sender_length_ == 0) {
    return false;
  }
  return sendto(fd_, datagram.data(), datagram.size(), 0,
                reinterpret_cast<const sockaddr*>(&sender_), sender_length_) ==
         static_cast<ssize_t>(datagram.size());
}

// --- RTSP server ---------------------------------------------------------------------------

rtsp_server_t::rtsp_server_t(const std::string& address, transport_e transport, bytes_t key,
                             rtsp_handler_t handler)
    : address_{address}, transport_{transport}, key_{std::move(key)},
      handler_{std::move(handler)} {
  if (transport_ == transport_e::enet) {
    ENetAddress bind_address;
    auto sin = v4(address, 0);
    enet_address_set_address(&bind_address, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    ENetHost* host = enet_host_create(AF_INET, &bind_address, 4, 1, 0, 0);
    port_ = ntohs(reinterpret_cast<sockaddr_in*>(&host->address.address)->sin_port);
    thread_ = std::thread([this, host] {
      while (!stop_) {
        ENetEvent event;
        if (enet_host_service(host, &event, 20) <= 0 || event.type != ENET_EVENT_TYPE_RECEIVE) {
          continue;
        }
        std::string text(reinterpret_cast<char*>(event.packet->data), event.packet->data_length);
        enet_packet_destroy(event.packet);
        auto request = parse_rtsp_request(text);
        if (!request) {
          continue;
        }
        auto length = request->header("Content-length");
        if (!length.empty()) {
          // The payload follows as a packet of its own.
          ENetEvent payload;
          for (int i = 0; i < 250; ++i) {
            if (enet_host_service(host, &payload, 20) > 0 &&
                payload.type == ENET_EVENT_TYPE_RECEIVE) {
              request->body.assign(reinterpret_cast<char*>(payload.packet->data),
                                   payload.packet->data_length);
              enet_packet_destroy(payload.packet);
              break;
            }
          }
        }
        rtsp_reply_t reply;
        {
          std::lock_guard lock{mutex_};
          requests_.push_back(*request);
          reply = handler_(*request);
        }
        std::string body = reply.body;
        reply.body.clear();
        std::string head = format_rtsp_reply(*request, reply);
        enet_peer_send(event.peer, 0,
                       enet_packet_create(head.data(), head.size(), ENET_PACKET_FLAG_RELIABLE));
        if (request->command == "DESCRIBE") {
          enet_peer_send(event.peer, 0,
                         enet_packet_create(body.data(), body.size(), ENET_PACKET_FLAG_RELIABLE));
        }
        enet_host_flush(host);
      }
      enet_host_destroy(host);
    });
    return;
  }

  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  auto sin = v4(address, 0);
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  listen(listen_fd_, 8);
  port_ = bound_port(listen_fd_);
  thread_ = std::thread([this] { serve_tcp(); });
}

rtsp_server_t::~rtsp_server_t() {
  stop_ = true;
  thread_.join();
  if (listen_fd_ >= 0) {
    close(listen_fd_);
  }
}

std::vector<rtsp_request_t> rtsp_server_t::requests() const {
  std::lock_guard lock{mutex_};
  return requests_;
}

void rtsp_server_t::set_handler(rtsp_handler_t handler) {
  std::lock_guard lock{mutex_};
  handler_ = std::move(handler);
}

std::string rtsp_server_t::handle(const std::string& text) {
  auto request = parse_rtsp_request(text);
  if (!request) {
    return "RTSP/1.0 400 Bad Request\r\n\r\n";
  }
  std::lock_guard lock{mutex_};
  requests_.push_back(*request);
  return format_rtsp_reply(*request, handler_(*request));
}

void rtsp_server_t::serve_tcp() {
  bool encrypted = transport_ == transport_e::encrypted_tcp;
  std::uint32_t reply_sequence = 0;
  while (!stop_) {
    if (!readable(listen_fd_, 20)) {
      continue;
    }
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) {
      continue;
    }
    auto data = read_request(fd, encrypted);
    if (data) {
      std::string reply;
      if (!encrypted) {
        reply = handle(*data);
      } else {
        const auto* b = reinterpret_cast<const std::uint8_t*>(data->data());
        std::uint32_t length = be32(b) & 0x7FFFFFFF;
        bytes_t ciphertext(b + 24, b + 24 + length);
        bytes_t tag(b + 8, b + 24);
        bytes_t plaintext;
        if (!(be32(b) & 0x80000000u) ||
            !gcm_decrypt(key_, rtsp_iv(be32(b + 4), 'C'), ciphertext, tag, plaintext)) {
          ++bad_envelopes_;
        } else {
          std::string text = handle(std::string(plaintext.begin(), plaintext.end()));
          bytes_t sealed;
          bytes_t reply_tag;
          ++reply_sequence;
          gcm_encrypt(key_, rtsp_iv(reply_sequence, 'H'), bytes_t(text.begin(), text.end()),
                      sealed, reply_tag);
          std::uint8_t header[8];
          put_be32(header, 0x80000000u | static_cast<std::uint32_t>(text.size()));
          put_be32(header + 4, reply_sequence);
          reply.assign(reinterpret_cast<char*>(header), 8);
          reply.append(reply_tag.begin(), reply_tag.end());
          reply.append(sealed.begin(), sealed.end());
        }
      }
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    close(fd);
  }
}

// --- control host (reliable UDP) -----------------------------------------------------------

control_host_t::control_host_t(const std::string& address, std::uint32_t connect_data,
                               bool encrypted, bool twelve_byte_iv, bytes_t key)
    : encrypted_{encrypted}, twelve_byte_iv_{twelve_byte_iv}, key_{std::move(key)},
      connect_data_{connect_data} {
  ENetAddress bind_address;
  auto sin = v4(address, 0);
  enet_address_set_address(&bind_address, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  auto* host = enet_host_create(AF_INET, &bind_address, 4, 0, 0, 0);
  host_ = host;
  port_ = ntohs(reinterpret_cast<sockaddr_in*>(&host->address.address)->sin_port);
  thread_ = std::thread([this] { run(); });
}

control_host_t::~control_host_t() {
  stop_ = true;
  thread_.join();
  enet_host_destroy(static_cast<ENetHost*>(host_));
}

void control_host_t::run() {
  auto* host = static_cast<ENetHost*>(host_);
  while (!stop_) {
    {
      std::unique_lock lock{mutex_};
      while (!actions_.empty()) {
        auto action = std::move(actions_.front());
        actions_.pop_front();
        lock.unlock();
        action();
        lock.lock();
      }
    }
    ENetEvent event;
    if (enet_host_service(host, &event, 5) <= 0) {
      continue;
    }
    if (event.type == ENET_EVENT_TYPE_CONNECT) {
      if (event.data == connect_data_) {
        peer_ = event.peer;
        connected_ = true;
        cv_.notify_all();
      } else {
        enet_peer_disconnect_now(event.peer, 0);
      }
      continue;
    }
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      disconnected_ = true;
      peer_ = nullptr;
      cv_.notify_all();
      continue;
    }
    if (event.type != ENET_EVENT_TYPE_RECEIVE) {
      continue;
    }
    const std::uint8_t* data = event.packet->data;
    std::size_t size = event.packet->data_length;
    control_message_t message{};
    message.channel = event.channel_id;
    message.reliable = (event.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
    bool ok = size >= 2;
    if (ok) {
      message.type = le16(data);
      if (encrypted_) {
        ok = message.type == 0x0001 && size >= 8;
        std::uint16_t length = ok ? le16(data + 2) : 0;
        ok = ok && length >= 24 && length <= size - 4;
        bytes_t plaintext;
        ok = ok && gcm_decrypt(key_, control_iv(twelve_byte_iv_, le32(data + 4), 'C'),
                               bytes_t(data + 24, data + 4 + length), bytes_t(data + 8, data + 24),
                               plaintext);
        ok = ok && plaintext.size() >= 4;
        if (ok) {
          message.type = le16(plaintext.data());
          message.payload.assign(plaintext.begin() + 4, plaintext.end());
        } else {
          ++bad_envelopes_;
        }
      } else {
        message.payload.assign(data + 2, data + size);
      }
    }
    enet_packet_destroy(event.packet);
    if (ok) {
      std::lock_guard lock{mutex_};
      received_.push_back(std::move(message));
      cv_.notify_all();
    }
  }
}

bool control_host_t::wait_connected(int timeout_ms) {
  std::unique_lock lock{mutex_};
  return cv_.wait_for(lock, milliseconds(timeout_ms), [this] { return connected_.load(); });
}

std::optional<control_message_t> control_host_t::wait_for(std::uint16_t type, int timeout_ms,
                                                          int nth) {
  std::unique_lock lock{mutex_};
  std::optional<control_message_t> found;
  cv_.wait_for(lock, milliseconds(timeout_ms), [&] {
    int seen = 0;
    for (const auto& m : received_) {
      if (m.type == type && ++seen == nth) {
        found = m;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<control_message_t> control_host_t::messages() const {
  std::lock_guard lock{mutex_};
  return received_;
}

int control_host_t::count(std::uint16_t type) const {
  std::lock_guard lock{mutex_};
  return static_cast<int>(std::count_if(received_.begin(), received_.end(),
                                        [type](const auto& m) { return m.type == type; }));
}

void control_host_t::send(std::uint16_t type, const bytes_t& payload) {
  std::lock_guard lock{mutex_};
  actions_.push_back([this, type, payload] {
    auto* peer = static_cast<ENetPeer*>(peer_);
    if (peer == nullptr) {
      return;
    }
    bytes_t wire;
    if (!encrypted_) {
      wire = {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8)};
      wire.insert(wire.end(), payload.begin(), payload.end());
    } else {
      bytes_t inner = {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8),
                       static_cast<std::uint8_t>(payload.size()),
                       static_cast<std::uint8_t>(payload.size() >> 8)};
      inner.insert(inner.end(), payload.begin(), payload.end());
      bytes_t ciphertext;
      bytes_t tag;
      std::uint32_t sequence = send_sequence_++;
      gcm_encrypt(key_, control_iv(twelve_byte_iv_, sequence, 'H'), inner, ciphertext, tag);
      std::uint16_t length = static_cast<std::uint16_t>(ciphertext.size() + 20);
      wire = {0x01, 0x00, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
      for (int i = 0; i < 4; ++i) {
        wire.push_back(static_cast<std::uint8_t>(sequence >> (8 * i)));
      }
      wire.insert(wire.end(), tag.begin(), tag.end());
      wire.insert(wire.end(), ciphertext.begin(), ciphertext.end());
    }
    enet_peer_send(peer, 0, enet_packet_create(wire.data(), wire.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(static_cast<ENetHost*>(host_));
  });
}

void control_host_t::disconnect() {
  std::lock_guard lock{mutex_};
  actions_.push_back([this] {
    if (auto* peer = static_cast<ENetPeer*>(peer_)) {
      enet_peer_disconnect(peer, 0);
      enet_host_flush(static_cast<ENetHost*>(host_));
    }
  });
}

void control_host_t::vanish() {
  std::lock_guard lock{mutex_};
  actions_.push_back([this] {
    if (auto* peer = static_cast<ENetPeer*>(peer_)) {
      enet_peer_reset(peer);
      peer_ = nullptr;
    }
  });
}

std::optional<control_host_t::peer_view_t> control_host_t::peer_view() const {
  std::unique_lock lock{mutex_};
  auto* peer = static_cast<ENetPeer*>(peer_);
  if (peer == nullptr) {
    return std::nullopt;
  }
  // Read on the caller's thread: the ids and address do not change once connected.
  peer_view_t view;
  view.player_incoming_peer_id = peer->outgoing_peer_id;
  view.player_incoming_session_id = peer->outgoing_session_id;
  char text[INET_ADDRSTRLEN] = "";
  const auto* sin = reinterpret_cast<const sockaddr_in*>(&peer->address.address);
  inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
  view.player_address = text;
  view.player_port = ntohs(sin->sin_port);
  return view;
}

// --- TCP control host ----------------------------------------------------------------------

tcp_control_host_t::tcp_control_host_t(const std::string& address,
                                       std::vector<std::uint16_t> request_types)
    : request_types_{std::move(request_types)} {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  auto sin = v4(address, 47995);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 ||
      listen(listen_fd_, 4) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

tcp_control_host_t::~tcp_control_host_t() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    close(listen_fd_);
  }
}

void tcp_control_host_t::run() {
  int fd = -1;
  while (!stop_ && fd < 0) {
    if (readable(listen_fd_, 20)) {
      fd = accept(listen_fd_, nullptr, nullptr);
    }
  }
  std::string data;
  char buffer[4096];
  while (!stop_ && fd >= 0) {
    if (!readable(fd, 20)) {
      continue;
    }
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      break;
    }
    data.append(buffer, static_cast<std::size_t>(n));
    while (data.size() >= 4) {
      const auto* b = reinterpret_cast<const std::uint8_t*>(data.data());
      std::uint16_t length = le16(b + 2);
      if (data.size() < 4u + length) {
        break;
      }
      control_message_t message{le16(b), bytes_t(b + 4, b + 4 + length), 0, true};
      data.erase(0, 4u + length);
      if (std::find(request_types_.begin(), request_types_.end(), message.type) !=
          request_types_.end()) {
        std::uint8_t reply[4] = {static_cast<std::uint8_t>(message.type),
                                 static_cast<std::uint8_t>(message.type >> 8), 0, 0};
        send(fd, reply, sizeof reply, MSG_NOSIGNAL);
      }
      std::lock_guard lock{mutex_};
      received_.push_back(std::move(message));
      cv_.notify_all();
    }
  }
  if (fd >= 0) {
    close(fd);
  }
}

std::optional<control_message_t> tcp_control_host_t::wait_for(std::uint16_t type, int timeout_ms,
                                                              int nth) {
  std::unique_lock lock{mutex_};
  std::optional<control_message_t> found;
  cv_.wait_for(lock, milliseconds(timeout_ms), [&] {
    int seen = 0;
    for (const auto& m : received_) {
      if (m.type == type && ++seen == nth) {
        found = m;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<control_message_t> tcp_control_host_t::messages() const {
  std::lock_guard lock{mutex_};
  return received_;
}

// --- scripted host -------------------------------------------------------------------------

tcp_listener_t::tcp_listener_t(const std::string& address, std::uint16_t port) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  auto sin = v4(address, port);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 ||
      listen(listen_fd_, 4) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  thread_ = std::thread([this] {
    std::vector<int> open;
    char buffer[4096];
    while (!stop_) {
      if (readable(listen_fd_, 10)) {
        int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd >= 0) {
          open.push_back(fd);
          connections_++;
        }
      }
      for (int fd : open) {
        if (readable(fd, 0)) {
          ssize_t n = recv(fd, buffer, sizeof buffer, 0);
          received_ += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
      }
    }
    for (int fd : open) {
      close(fd);
    }
  });
}

tcp_listener_t::~tcp_listener_t() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    close(listen_fd_);
  }
}

std::string engine_describe_body(int encryption_supported, int encryption_requested) {
  return "a=x-bl-general.featureFlags:3\n"
         "a=x-bl-general.encryptionSupported:" + std::to_string(encryption_supported) + "\n"
         "a=x-bl-general.encryptionRequested:" + std::to_string(encryption_requested) + "\n"
         "a=fmtp:97 surround-params=21101\n";
}

scripted_host_t::scripted_host_t(const std::string& address_,
                                 rtsp_server_t::transport_e transport, bytes_t key,
                                 bool encrypted_control, bool twelve_byte_iv,
                                 std::string describe_body)
    : address{address_}, describe{std::move(describe_body)}, audio{address_}, video{address_},
      control{address_, connect_data, encrypted_control, twelve_byte_iv, key},
      rtsp{address_, transport, key, [this](const rtsp_request_t& request) {
             rtsp_reply_t reply;
             if (request.command == "DESCRIBE") {
               reply.body = describe;
             } else if (request.command == "SETUP") {
               reply.headers.emplace_back("Session", "ABDBCADAACDF;timeout = 90");
               if (request.target.find("audio") != std::string::npos) {
                 reply.headers.emplace_back("Transport",
                                            "server_port=" + std::to_string(audio.port()));
                 reply.headers.emplace_back("X-BL-Ping-Payload", ping_payload);
               } else if (request.target.find("video") != std::string::npos) {
                 reply.headers.emplace_back("Transport",
                                            "server_port=" + std::to_string(video.port()));
                 reply.headers.emplace_back("X-BL-Ping-Payload", ping_payload);
               } else {
                 reply.headers.emplace_back("Transport",
                                            "server_port=" + std::to_string(control.port()));
                 reply.headers.emplace_back("X-BL-Connect-Data", std::to_string(connect_data));
               }
             }
             return reply;
           }} {}

std::string scripted_host_t::session_url(bool encrypted) const {
  return std::string(encrypted ? "rtspenc://" : "rtsp://") + address + ":" +
         std::to_string(rtsp.port());
}

// --- hosts file in a private mount namespace ------------------------------------------------

std::optional<int> run_with_hosts_file(const std::string& hosts_text,
                                       const std::function<int()>& fn) {
  char path[] = "/tmp/tp_hosts_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    return std::nullopt;
  }
  if (write(fd, hosts_text.data(), hosts_text.size()) != static_cast<ssize_t>(hosts_text.size())) {
    close(fd);
    unlink(path);
    return std::nullopt;
  }
  close(fd);
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      _exit(125);
    }
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  unlink(path);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 125) {
    return std::nullopt;
  }
  return WEXITSTATUS(status);
}

} // namespace stub
