#pragma once
// A raw player of the coach end-to-end tests: its launch or join, the RTSP handshake, pings
// and its encrypted control connection (Debian's reliable-UDP library), the coach messages it
// sends and keeps, and, when asked, the video datagrams the engine sends it.

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coach/coach_wire.h"
#include "engine_host.h"
#include "reference_enet.h"
#include "stream/tests/control_message_support.h"
#include "stream_client.h"

namespace coach_e2e {

using namespace std::literals;
using control_test::bytes;

inline const bytes control_key = control_test::hex("00112233445566778899aabbccddeeff");

struct message_t {
  std::uint16_t type = 0;
  bytes payload;
};

// One player: its certificate, its launch or join, the handshake, pings and its encrypted
// control connection.
class player_t {
public:
  player_t(test::engine_host_t& host, std::string cert, std::string key, int width, int height)
      : host_{host}, cert_{std::move(cert)}, key_{std::move(key)}, width_{width}, height_{height} {}

  std::string get(const std::string& target) {
    return test::shell_output("curl -sk --max-time 120 --cert " + cert_ + " --key " + key_ +
                              " 'https://127.0.0.1:" + std::to_string(host_.base_port() - 5) +
                              target + "' 2>&1");
  }

  std::string rtsp(const std::string& command, const std::string& target, int cseq,
                   const std::string& body = {}) {
    return e2e_stream::rtsp_request("127.0.0.1", host_.base_port() + 21, command, target, cseq,
                                    body);
  }

  // /launch or /resume, then the handshake and the control connection; "" or what failed.
  std::string start(const std::string& verb, const std::string& caps, const std::string& app) {
    const auto mode = std::to_string(width_) + "x" + std::to_string(height_) + "x30";
    const auto reply = get("/" + verb + "?uniqueid=" + cert_ +
                           "&rikey=00112233445566778899aabbccddeeff&rikeyid=1&appid=" + app +
                           "&mode=" + mode + "&localAudioPlayMode=0" +
                           (caps.empty() ? "" : "&tfcaps=" + caps));
    if (reply.find(">1</") == std::string::npos) {
      return verb + ": " + reply;
    }
    rtsp("OPTIONS", "", 1);
    rtsp("DESCRIBE", "", 2);
    const auto audio = rtsp("SETUP", "/streamid=audio", 3);
    const auto video = rtsp("SETUP", "/streamid=video/0/0", 4);
    const auto control = rtsp("SETUP", "/streamid=control/13/0", 5);
    ping_payload_ = e2e_stream::first_match(video, "X-BL-Ping-Payload: ([0-9A-F]{16})\r\n");
    const auto connect_data = e2e_stream::first_match(control, "X-BL-Connect-Data: ([0-9]+)\r\n");
    if (ping_payload_.size() != 16 || connect_data.empty()) {
      return "setup: " + video + control;
    }
    auto body = e2e_stream::announce_body(30, 5000);
    body = replace(body, "clientViewportHt:720", "clientViewportHt:" + std::to_string(height_));
    body = replace(body, "clientViewportWd:1280", "clientViewportWd:" + std::to_string(width_));
    // Encrypted control, 12-byte IVs.
    body += "a=x-nv-general.useReliableUdp:13\r\na=x-bl-general.encryptionEnabled:1\r\n";
    const auto announce = rtsp("ANNOUNCE", "", 6, body);
    if (announce.find("200 OK") == std::string::npos) {
      return "announce: " + announce;
    }
    if (rtsp("PLAY", "", 7).find("200 OK") == std::string::npos) {
      return "play";
    }
    client_ = enet_reference::host_t::create(false, 1, 0);
    if (!client_ || client_->connect(static_cast<std::uint16_t>(host_.base_port() + 10), 1,
                                     static_cast<std::uint32_t>(std::stoul(connect_data))) < 0) {
      return "control connect";
    }
    enet_reference::event_t event;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < end;) {
      if (client_->service(event, 50) > 0 && event.kind == enet_reference::event_kind_e::connect) {
        client_->flush();
        return {};
      }
    }
    return "control connected";
  }

  // Pings the media ports, so the engine captures for this player.
  void ping() {
    if (!video_) {
      video_ = std::make_unique<e2e_stream::media_socket_t>(host_.base_port() + 9);
      audio_ = std::make_unique<e2e_stream::media_socket_t>(host_.base_port() + 11);
    }
    video_->ping(ping_payload_, ++ping_seq_);
    audio_->ping(ping_payload_, ping_seq_);
    if (on_video) {
      for (auto datagram = video_->receive(0ms); !datagram.empty();
           datagram = video_->receive(0ms)) {
        on_video(datagram);
      }
    } else {
      video_->drain();
    }
    audio_->drain();
  }

  void send(std::uint16_t type, const bytes& payload) {
    const auto wire = control_test::player_envelope(control_key, true, seq_++, type, payload);
    client_->send(0, 0, wire.data(), wire.size(), enet_reference::flag_reliable);
    client_->flush();
  }

  // Services the connection for a while, keeping the coach messages received.
  void pump(std::chrono::milliseconds for_time) {
    enet_reference::event_t event;
    for (auto end = std::chrono::steady_clock::now() + for_time;
         std::chrono::steady_clock::now() < end;) {
      if (video_) {
        ping();
      }
      while (client_->service(event, 5) > 0) {
        if (event.kind == enet_reference::event_kind_e::receive) {
          take(event.payload);
        }
      }
    }
  }

  // Pumps until pred holds over the messages received; false after the time.
  bool until(const std::function<bool()>& pred, std::chrono::seconds limit = 30s) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end;) {
      if (pred()) {
        return true;
      }
      pump(50ms);
    }
    return pred();
  }

  std::vector<message_t> of(std::uint16_t type) const {
    std::vector<message_t> found;
    for (const auto& m : received) {
      if (m.type == type) {
        found.push_back(m);
      }
    }
    return found;
  }
  std::optional<coach::roster_t> roster() const {
    const auto rosters = of(coach::message_type::roster);
    return rosters.empty() ? std::nullopt : coach::parse_roster(rosters.back().payload);
  }
  std::size_t coach_messages() const {
    std::size_t n = 0;
    for (const auto& m : received) {
      n += m.type >= 0x5660 && m.type <= 0x5667;
    }
    return n;
  }

  void leave() {
    client_->disconnect_now(0, 0);
    client_.reset();
  }

  std::vector<message_t> received;
  // Given every video datagram the engine sends; without it they are dropped.
  std::function<void(const std::string& datagram)> on_video;

private:
  static std::string replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  }

  void take(const bytes& wire) {
    // The engine's envelope: 0x0001, length, sequence, then the sealed inner message.
    if (wire.size() < 8 + 16 || wire[0] != 0x01 || wire[1] != 0x00) {
      return;
    }
    const std::uint32_t seq = wire[4] | wire[5] << 8 | wire[6] << 16 |
                              static_cast<std::uint32_t>(wire[7]) << 24;
    const auto plain = control_test::gcm_open(control_key, control_test::player_iv(true, seq, 'H'), wire.data() + 8, wire.size() - 8);
    if (!plain) {
      return;
    }
    if (const auto m = control_test::parse_plain(*plain)) {
      received.push_back({m->type, m->payload});
    }
  }

  test::engine_host_t& host_;
  std::string cert_;
  std::string key_;
  int width_;
  int height_;
  std::string ping_payload_;
  std::unique_ptr<enet_reference::host_t> client_;
  std::unique_ptr<e2e_stream::media_socket_t> video_;
  std::unique_ptr<e2e_stream::media_socket_t> audio_;
  std::uint32_t ping_seq_ = 0;
  std::uint32_t seq_ = 0;
};

inline bytes pointer_at(std::uint16_t seq, std::uint16_t x, std::uint16_t y) {
  coach::pointer_t pointer;
  pointer.flags = 1;
  pointer.seq = seq;
  pointer.point = {x, y};
  return coach::encode(pointer);
}

inline bytes stroke(std::uint16_t number, std::vector<coach::point_t> points) {
  coach::ink_t ink;
  ink.flags = 0x3;
  ink.stroke = number;
  ink.points = std::move(points);
  return coach::encode(ink);
}

// Near within a few units, for positions rounded on the way through the desktop.
inline bool near(std::uint16_t got, double want) {
  return std::abs(static_cast<double>(got) - want) <= 4.0;
}

} // namespace coach_e2e
