// A browser decodes what the viewer fallback sends. A small server of the test (Beast for the
// sockets and HTTP, the framing functions for the handshake and every frame) serves a page to
// headless Chromium; the page opens a WebSocket offering the viewer subprotocol with its token,
// guest and codec entries, and its VideoDecoder, configured from the codec string and the avcC
// description of the configuration message, decodes every frame of the engine's H.264 stream. A
// text frame above the limit closes the socket with a protocol error, and so do an unmasked frame
// and a ping of 126 bytes from a plain TCP client.
#include "engine_h264_stream.h"
#include "net/webrtc_transport.h"
#include "net/webrtc_transport_media.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
namespace wt = webrtc_transport;
using tcp = asio::ip::tcp;

constexpr std::size_t max_text = 1024;
const std::string token = "inv-7f3a9c";

const char* page = R"(<!doctype html><meta charset="utf-8"><title>fallback</title><script>
function run() {
  const out = { configs: 0, frames: 0, decoded: 0, errors: [], codec: "", protocol: "" };
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/viewer`,
      ["brindlow-viewer", "t.inv-7f3a9c", "g.guest-42", "c.avc1+opus"]);
    ws.binaryType = "arraybuffer";
    const decoder = new VideoDecoder({
      output: (frame) => { out.decoded++; out.width = frame.codedWidth; frame.close(); },
      error: (e) => out.errors.push(String(e)),
    });
    let queue = Promise.resolve();
    ws.onopen = () => { out.protocol = ws.protocol; };
    // A failed step is noted and the next message still runs, so the page always answers.
    ws.onmessage = (event) => { queue = queue.then(async () => {
      const view = new DataView(event.data);
      const bytes = new Uint8Array(event.data);
      const flags = bytes[1];
      const header = (flags & 2) ? 14 : 10;
      const payload = bytes.subarray(header);
      const time = Number(view.getBigUint64(2));
      if (bytes[0] === 0) {
        const n = view.getUint16(header);
        out.codec = new TextDecoder().decode(payload.subarray(2, 2 + n));
        const description = payload.slice(2 + n);
        const support = await VideoDecoder.isConfigSupported({ codec: out.codec, description });
        out.supported = support.supported;
        decoder.configure({ codec: out.codec, description, optimizeForLatency: true });
        out.configs++;
      } else if (bytes[0] === 1) {
        out.frames++;
        if (flags & 2) out.last_input = view.getUint32(10);
        decoder.decode(new EncodedVideoChunk({ type: (flags & 1) ? "key" : "delta", timestamp: time,
                                                data: payload }));
      } else if (bytes[0] === 3) {
        await decoder.flush().catch((e) => out.errors.push("flush: " + e));
        ws.send("z".repeat(2000));
      }
    }).catch((e) => out.errors.push("message: " + e)); };
    ws.onclose = (event) => { out.close = event.code; out.reason = event.reason;
                              queue.then(() => resolve(JSON.stringify(out))); };
  });
}
</script>)";

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      out.append(buffer, n);
    }
    ::pclose(pipe);
  }
  return out;
}

// What the fallback server saw of one viewer.
struct seen_t {
  std::mutex lock;
  std::optional<std::string> token, guest, codecs, oversize_error;
  int sent_frames = 0;
};

void send_all(tcp::socket& socket, const std::string& bytes) {
  asio::write(socket, asio::buffer(bytes));
}

// Reads client frames until one parses or the framing fails; a failure closes the socket
// with 1002 as the viewer server does.
int read_client_frame(tcp::socket& socket, std::string& pending, wt::frame_t& frame) {
  while (true) {
    std::size_t used = 0;
    const int status = wt::parse_client_frame(pending, max_text, frame, used);
    if (status == wt::parse_complete) {
      pending.erase(0, used);
      return status;
    }
    if (status == wt::parse_error) {
      send_all(socket,
               wt::encode_frame(wt::opcode_e::close, wt::close_payload(1002, "protocol error")));
      beast::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      // Read what the client still sends until it closes: closing with bytes unread would reset
      // the connection, and the reset can drop the close frame before the client reads it.
      char rest[4096];
      for (beast::error_code drained; !drained;) {
        socket.read_some(asio::buffer(rest), drained);
      }
      return status;
    }
    char buffer[4096];
    beast::error_code ec;
    const auto n = socket.read_some(asio::buffer(buffer), ec);
    if (ec) {
      return -1;
    }
    pending.append(buffer, n);
  }
}

// One connection: the page for a plain GET, else the WebSocket upgrade, the stream, and the
// client's frames until the framing fails.
void serve(tcp::socket socket, const std::vector<std::string>& units, seen_t& seen) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  beast::error_code ec;
  http::read(socket, buffer, request, ec);
  if (ec) {
    return;
  }
  if (request[http::field::upgrade] != "websocket") {
    http::response<http::string_body> reply{http::status::ok, 11};
    reply.set(http::field::content_type, "text/html; charset=utf-8");
    reply.body() = page;
    reply.prepare_payload();
    http::write(socket, reply, ec);
    return;
  }
  const std::string protocols{request[http::field::sec_websocket_protocol]};
  const auto offered = wt::token_from_protocols(protocols);
  {
    std::lock_guard hold{seen.lock};
    seen.token = offered;
    seen.guest = wt::protocol_entry(protocols, "g.");
    seen.codecs = wt::protocol_entry(protocols, "c.");
  }
  if (offered != token) {
    http::response<http::string_body> reply{http::status::forbidden, 11};
    reply.prepare_payload();
    http::write(socket, reply, ec);
    return;
  }
  std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                     wt::websocket_accept_key(request[http::field::sec_websocket_key]) +
                     "\r\nSec-WebSocket-Protocol: brindlow-viewer\r\n\r\n";
  send_all(socket, head);
  std::string pending{static_cast<const char*>(buffer.data().data()), buffer.size()};

  std::uint64_t time_us = 0;
  std::uint32_t marker = 100;
  int sent = 0;
  for (const auto& unit : units) {
    const auto avc = wt::annexb_to_avc(unit);
    if (avc.idr && !avc.sps.empty() && !avc.pps.empty()) {
      const auto config = wt::video_config_payload(wt::avc_codec_string(avc.sps),
                                                   wt::avcc_description(avc.sps, avc.pps));
      send_all(socket,
               wt::encode_frame(wt::opcode_e::binary, wt::media_message(wt::message_e::video_config,
                                                                        time_us, true, config)));
    }
    // Every other frame carries the last input marker, so both header sizes reach the page.
    const auto seq = sent % 2 ? std::optional<std::uint32_t>{++marker} : std::nullopt;
    send_all(socket, wt::encode_frame(wt::opcode_e::binary,
                                      wt::media_message(wt::message_e::video_frame, time_us,
                                                        avc.idr, avc.data, seq)));
    time_us += 33333;
    ++sent;
  }
  send_all(socket,
           wt::encode_frame(wt::opcode_e::binary,
                            wt::media_message(wt::message_e::host_message, 0, false, "end")));
  {
    std::lock_guard hold{seen.lock};
    seen.sent_frames = sent;
  }
  wt::frame_t frame;
  while (read_client_frame(socket, pending, frame) == wt::parse_complete) {
  }
}

// A server on a loopback port of its own, one thread per connection.
class fallback_server_t {
public:
  explicit fallback_server_t(std::vector<std::string> units) : units_{std::move(units)} {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    thread_ = std::thread{[this] {
      while (true) {
        beast::error_code ec;
        tcp::socket socket{io_};
        acceptor_.accept(socket, ec);
        if (ec || stopping_) {
          return;
        }
        workers_.emplace_back(
            [this, s = std::move(socket)]() mutable { serve(std::move(s), units_, seen); });
      }
    }};
  }
  ~fallback_server_t() {
    stopping_ = true;
    beast::error_code ignored;
    tcp::socket wake{io_};
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
    for (auto& worker : workers_) {
      worker.join();
    }
  }
  fallback_server_t(const fallback_server_t&) = delete;
  fallback_server_t& operator=(const fallback_server_t&) = delete;

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  seen_t seen;

private:
  std::vector<std::string> units_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;
  std::thread thread_;
};

// A plain TCP client that upgrades, then sends raw bytes; gives what came back until EOF.
std::string raw_client_answer(unsigned short port, const std::string& bytes) {
  asio::io_context io;
  tcp::socket socket{io};
  socket.connect({asio::ip::address_v4::loopback(), port});
  const std::string upgrade =
      "GET /viewer HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: brindlow-viewer, t." +
      token + "\r\n\r\n";
  send_all(socket, upgrade + bytes);
  std::string answer;
  char buffer[65536];
  beast::error_code ec;
  while (!ec) {
    const auto n = socket.read_some(asio::buffer(buffer), ec);
    answer.append(buffer, n);
  }
  return answer;
}

std::string masked(std::uint8_t first, const std::string& payload, bool mask) {
  std::string out(1, static_cast<char>(first));
  const char bit = mask ? '\x80' : '\0';
  if (payload.size() < 126) {
    out += static_cast<char>(bit | static_cast<char>(payload.size()));
  } else {
    out += static_cast<char>(bit | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  }
  const char key[4] = {'\x21', '\x43', '\x65', '\x07'};
  if (mask) {
    out.append(key, 4);
  }
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out += static_cast<char>(payload[i] ^ (mask ? key[i % 4] : 0));
  }
  return out;
}

TEST(fallback_in_a_browser, chromium_decodes_every_frame_and_framing_faults_close_the_socket) {
  if (!fs::exists(TF_CHROMIUM_PATH) || !fs::exists(TF_NODE_PATH)) {
    GTEST_SKIP() << "chromium or node is missing";
  }
  // Thirty frames of the engine's own H.264 encoder, key frames on the first and sixteenth.
  const auto units = engine_stream::h264_access_units(320, 240, 30, {1, 16});
  ASSERT_EQ(units.size(), 30u) << "the engine's H.264 session did not open";

  fallback_server_t server{units};
  const auto url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  const auto output =
      run_command("NODE_PATH=/usr/share/nodejs TF_CHROMIUM='" + std::string{TF_CHROMIUM_PATH} +
                  "' TF_PAGE_URL='" + url + "' '" + TF_NODE_PATH + "' '" + TF_SOURCE_DIR +
                  "/src/engine/tests/web/ws_fallback_driver.mjs' 2>&1");
  const auto at = output.find("RESULT ");
  ASSERT_NE(at, std::string::npos) << output;
  const auto result = nlohmann::json::parse(output.substr(at + 7, output.find('\n', at) - at - 7));
  {
    std::lock_guard hold{server.seen.lock};
    EXPECT_EQ(server.seen.token, token);
    EXPECT_EQ(server.seen.guest, "guest-42");
    EXPECT_EQ(server.seen.codecs, "avc1+opus");
    EXPECT_EQ(server.seen.sent_frames, 30);
  }
  EXPECT_EQ(result["protocol"], "brindlow-viewer") << result.dump();
  EXPECT_EQ(result["codec"], wt::avc_codec_string(wt::annexb_to_avc(units[0]).sps))
      << result.dump();
  EXPECT_EQ(result["supported"], true) << result.dump();
  EXPECT_EQ(result["configs"], 2) << result.dump(); // one per key frame
  EXPECT_EQ(result["frames"], 30) << result.dump();
  EXPECT_EQ(result["decoded"], 30) << result.dump();
  EXPECT_EQ(result["width"], 320) << result.dump();
  EXPECT_EQ(result["errors"].size(), 0u) << result.dump();
  EXPECT_EQ(result["last_input"], 115) << result.dump();
  // The oversize text frame the page sent at the end.
  EXPECT_EQ(result["close"], 1002) << result.dump();
  EXPECT_EQ(result["reason"], "protocol error") << result.dump();

  // Frames no browser sends: each ends the connection with a close frame of code 1002.
  const std::string close =
      wt::encode_frame(wt::opcode_e::close, wt::close_payload(1002, "protocol error"));
  const struct {
    const char* name;
    std::string bytes;
  } faults[] = {
      {"unmasked text", masked(0x81, "hello", false)},
      {"ping of 126 bytes", masked(0x89, std::string(126, 'p'), true)},
      {"text above the limit", masked(0x81, std::string(max_text + 1, 't'), true)},
  };
  for (const auto& f : faults) {
    const auto answer = raw_client_answer(server.port(), masked(0x81, "fine", true) + f.bytes);
    ASSERT_NE(answer.find("101 Switching Protocols"), std::string::npos) << f.name;
    EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos)
        << f.name;
    ASSERT_GE(answer.size(), close.size()) << f.name;
    EXPECT_EQ(answer.substr(answer.size() - close.size()), close) << f.name;
  }
}

} // namespace
