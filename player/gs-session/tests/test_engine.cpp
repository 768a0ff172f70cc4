// The connection's stages against our engine after a real launch (asked with curl and the
// paired client's certificate): the handshake runs over TCP in the AES-GCM envelope, the
// engine accepts the offer, and the stream parameters hold its ports, ping payloads and
// connect data; the encryption enabled follows the engine's encryption mode.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <future>
#include <regex>
#include <thread>

#include "connection_fakes.h"
#include "engine_host.h"
#include "gs_enet/host.h"
#include "gs_session/connection.h"
#include "gs_session/media.h"
#include "gs_video/stream.h"
#include "kp_decode/vt.h"
#include "kp_render/present.h"
#include "VideoToolbox/macsim_control.h"
#include "kp_audio_out/coreaudio.h"
#include "CoreAudio/macsim_pulse.h"
#include "pulse_session.h"

extern "C" {
#include <libavcodec/avcodec.h>
}
#include "x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <variant>
#include <atomic>
#include <mutex>

using namespace gs_session;
using namespace gs_session::connection;
using namespace std::chrono_literals;

namespace {

// Stops a frame queue once the limit passes, so a picture that never comes fails the test in
// wait_next instead of hanging it; dismissed when the test is done with the queue.
class queue_watchdog_t {
public:
  queue_watchdog_t(std::shared_ptr<gs_video::depacketizer::FrameQueue> queue, std::chrono::seconds limit)
      : thread_{[queue = std::move(queue), limit, finished = done_.get_future()] {
          if (finished.wait_for(limit) == std::future_status::timeout) {
            queue->stop();
          }
        }} {}
  queue_watchdog_t(const queue_watchdog_t&) = delete;
  queue_watchdog_t& operator=(const queue_watchdog_t&) = delete;
  ~queue_watchdog_t() {
    done_.set_value();
    thread_.join();
  }

private:
  std::promise<void> done_;
  std::thread thread_;
};

struct launched_t {
  std::string app_version;
  std::uint32_t codec_modes = 0;
  std::string session_url;
  std::array<std::uint8_t, 16> key{};
};

// One GET of the host service over HTTPS with the paired client's certificate; the body.
std::string https_get(const test::engine_host_t& host, const std::string& path_and_query) {
  test::temp_dir_t dir;
  const auto body = dir.path() / "body";
  test::child_process_t curl{
      "/usr/bin/curl",
      {"-s", "-k", "--cert", host.client_cert().string(), "--key", host.client_key().string(), "-o",
       body.string(), "https://127.0.0.1:" + std::to_string(host.https_port()) + path_and_query},
      {},
      dir.path() / "out"};
  if (curl.wait(30s) != 0 || !std::filesystem::exists(body)) {
    return {};
  }
  return test::read_text(body);
}

std::string element(const std::string& xml, const std::string& name) {
  std::smatch m;
  if (std::regex_search(xml, m, std::regex{"<" + name + ">([^<]*)</" + name + ">"})) {
    return m[1];
  }
  return {};
}

// Server information, app list and launch, as the player's host client asks for them.
std::optional<launched_t> launch(const test::engine_host_t& host) {
  const std::string id = "?uniqueid=0123456789ABCDEF&uuid=00112233445566778899aabbccddeeff";
  launched_t out;
  const auto info = https_get(host, "/serverinfo" + id);
  out.app_version = element(info, "appversion");
  out.codec_modes =
      static_cast<std::uint32_t>(std::stoul("0" + element(info, "ServerCodecModeSupport")));
  const auto apps = https_get(host, "/applist" + id);
  const auto app_id = element(apps, "ID");
  std::random_device random;
  std::string key_hex;
  char hex[3];
  for (auto& b : out.key) {
    b = static_cast<std::uint8_t>(random());
    std::snprintf(hex, sizeof hex, "%02x", b);
    key_hex += hex;
  }
  const auto reply =
      https_get(host, "/launch" + id + "&appid=" + app_id +
                          "&mode=1280x720x30&additionalStates=1&sops=0&rikey=" + key_hex +
                          "&rikeyid=1234&localAudioPlayMode=0&surroundAudioInfo=196610"
                          "&remoteControllersBitmap=0&gcmap=0&gcpersist=0"
                          "&corever=1&tfview=fit&tfcaps=651&tfgoal=balanced");
  out.session_url = element(reply, "sessionUrl0");
  if (out.app_version.empty() || out.session_url.empty()) {
    std::cerr << "server information:\n" << info << "\nlaunch:\n" << reply << "\n";
    return std::nullopt;
  }
  return out;
}

// An engine on free loopback ports with a paired client and the lease held; started again on
// other ports when a port was taken meanwhile.
struct engine_t {
  explicit engine_t(std::vector<std::string> options = {}) {
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
      if (engine) {
        std::cerr << "The engine did not start; once more on other ports:\n"
                  << engine->output() << "\n";
      }
      engine.emplace(TF_ENGINE_PATH);
      engine->pair_client("player");
      for (const auto& option : options) {
        engine->add_option(option);
      }
      started = engine->start() && engine->hold_lease();
    }
  }
  std::optional<test::engine_host_t> engine;
  bool started = false;
};

struct engine_start_t {
  std::shared_ptr<test::stage_listener_t> listener = std::make_shared<test::stage_listener_t>();
  std::shared_ptr<test::media_record_t> media = std::make_shared<test::media_record_t>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  ConnectionStartRequest request;

  explicit engine_start_t(const launched_t& launched) {
    request.server.address = "127.0.0.1";
    request.server.app_version = launched.app_version;
    request.server.rtsp_session_url = launched.session_url;
    request.server.server_codec_mode_support = launched.codec_modes;
    request.tallowfen.mode = 2;
    request.tallowfen.host_capabilities = 0x651;
    request.tallowfen.client_capabilities = 0x7D9;
    auto& s = request.stream;
    s.remote_input_key = launched.key;
    s.width = 1280;
    s.height = 720;
    s.fps = 30;
    s.bitrate = 20000;
    s.packet_size = 1392;
    s.streaming_remotely = 2; // as the player always passes
    s.audio_configuration = 0x302CA;
    s.supported_video_formats = 0x1; // H.264 only
    s.client_refresh_rate_x100 = 3000;
    s.encryption_flags = 0xFFFFFFFF;
  }

  StartResult run() {
    request.listener = listener;
    request.media = std::make_unique<test::fake_media_t>(media);
    request.stop = stop;
    return Connection::start(std::move(request));
  }
};

void expect_engine_parameters(const StreamParameters& p, const test::engine_host_t& host) {
  EXPECT_EQ(p.negotiated_video_format, 0x1u);
  EXPECT_EQ(p.video_port, host.base_port() + 9);
  EXPECT_EQ(p.control_port, host.base_port() + 10);
  EXPECT_EQ(p.audio_port, host.base_port() + 11);
  EXPECT_EQ(p.rtsp_port, host.rtsp_port());
  ASSERT_TRUE(p.video_ping_payload);
  ASSERT_TRUE(p.audio_ping_payload);
  EXPECT_EQ(*p.video_ping_payload, *p.audio_ping_payload) << "one payload per session";
  EXPECT_TRUE(p.audio_encryption) << "offered with general feature flags 167";
  EXPECT_EQ(p.version.parts, (std::array<std::int32_t, 4>{7, 1, 431, -1}));
  EXPECT_EQ(p.stream.streaming_remotely, 1) << "loopback is not a private range";
  EXPECT_TRUE(p.extension_timing);
}

// Media streams that only send the video and audio pings (v2: the session's payload and a
// sequence number), every 200 ms until stopped, so that the engine keeps the session up.
class pinging_media_t : public test::fake_media_t {
public:
  pinging_media_t(std::shared_ptr<test::media_record_t> record,
                  std::shared_ptr<std::shared_ptr<control::Shared>> control)
      : fake_media_t{std::move(record)}, control_{std::move(control)} {}
  ~pinging_media_t() override { stop_pings(); }

  std::int32_t start_video(const StreamParameters& p,
                           const std::shared_ptr<control::Shared>& control) override {
    *control_ = control;
    thread_ = std::thread{[this, p] {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (std::uint32_t seq = 1; !stop_.load(); ++seq) {
        for (const auto& [port, payload] : {std::pair{p.video_port, p.video_ping_payload},
                                            std::pair{p.audio_port, p.audio_ping_payload}}) {
          if (!payload) {
            continue;
          }
          std::vector<std::uint8_t> ping(payload->begin(), payload->end());
          for (int i = 3; i >= 0; --i) {
            ping.push_back(static_cast<std::uint8_t>(seq >> (8 * i)));
          }
          to.sin_port = htons(port);
          (void)::sendto(fd, ping.data(), ping.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to);
        }
        std::this_thread::sleep_for(200ms);
      }
      ::close(fd);
    }};
    return fake_media_t::start_video(p, control);
  }
  void stop_video() override {
    stop_pings();
    fake_media_t::stop_video();
  }

private:
  void stop_pings() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  std::shared_ptr<std::shared_ptr<control::Shared>> control_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

template <typename F> bool poll_until(F f, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

} // namespace

// All eleven stages against the engine with media that only pings: the control peer carries
// the engine's connect data, the encrypted table's start messages and the periodic pings keep
// the session, a key frame asked for reaches the engine, the clock probes are answered and
// give an offset, the engine's budget is kept, and the stop leaves gracefully.
TEST(EngineConnection, StagesAgainstTheEngineWithItsLanDefaults) {
  engine_t engine;
  auto& host = *engine.engine;
  ASSERT_TRUE(engine.started) << host.output();
  const auto launched = launch(host);
  ASSERT_TRUE(launched) << host.output();
  EXPECT_TRUE(launched->session_url.starts_with("rtspenc://")) << launched->session_url;

  engine_start_t start{*launched};
  auto control = std::make_shared<std::shared_ptr<control::Shared>>();
  start.request.listener = start.listener;
  start.request.media = std::make_unique<pinging_media_t>(start.media, control);
  start.request.stop = start.stop;
  auto result = Connection::start(std::move(start.request));
  ASSERT_TRUE(result) << result.error().text() << "\n" << start.listener->log() << host.output();
  auto& connection = result.connection();
  const auto& p = *connection->parameters();
  expect_engine_parameters(p, host);
  // The engine's LAN default (mode 0) supports control and audio encryption only.
  EXPECT_EQ(p.enabled_encryption, 5u);
  EXPECT_EQ(p.stream.packet_size, 1024);
  const auto log = start.listener->log();
  EXPECT_NE(log.find("Packet size capped at 1024 bytes for remote IPv4 streaming\n"),
            std::string::npos);
  EXPECT_NE(log.find("Starting RTSP handshake...done\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Starting control stream...done\n"), std::string::npos) << log;
  EXPECT_TRUE(host.process()->wait_for_output("Client asked for 1280x720 at 20000 kbps", 10s))
      << host.output();
  EXPECT_TRUE(host.process()->wait_for_output("CLIENT CONNECTED", 10s)) << host.output();
  EXPECT_EQ(host.output().find("it's not properly set up"), std::string::npos) << host.output();
  ASSERT_TRUE(*control);

  // Start A of the encrypted table is the engine's key-frame request; one more asked for now.
  EXPECT_TRUE(poll_until([&] { return count(host.output(), "type [IDX_REQUEST_IDR_FRAME]") >= 1; }))
      << host.output();
  const auto before = count(host.output(), "type [IDX_REQUEST_IDR_FRAME]");
  control::ControlHandle{*control}.request_idr_frame();
  EXPECT_TRUE(poll_until([&] {
    return count(host.output(), "type [IDX_REQUEST_IDR_FRAME]") > before &&
           start.listener->log().find("IDR frame request sent\n") != std::string::npos;
  })) << host.output() << start.listener->log();

  // Clock probes answered: an offset between two clocks of this machine, known to within the
  // loopback round trip; the engine's budget message kept.
  const auto& session = *connection->tallowfen();
  ASSERT_TRUE(poll_until([&] { return session.clock_offset().has_value(); })) << host.output();
  const auto offset = *session.clock_offset();
  EXPECT_LT(std::llabs(offset.offset_us), 600'000'000LL);
  EXPECT_LT(offset.uncertainty_us, 50'000u);
  EXPECT_TRUE(poll_until([&] { return session.budget().has_value(); })) << host.output();
  if (const auto budget = session.budget()) {
    // On the LAN the engine advises no bitrate; the planned picture is there.
    EXPECT_EQ(budget->max_kbps, 0u);
    EXPECT_GT(budget->height, 0u);
  }

  // Still up after more than the engine's ping time-out would allow without pings.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(host.output().find("Ping Timeout"), std::string::npos) << host.output();
  const auto calls = start.listener->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string{"terminated"}), 0);

  start.listener->clear_log();
  Connection::stop(std::move(connection));
  EXPECT_TRUE(host.process()->wait_for_output("CLIENT DISCONNECTED", 10s)) << host.output();
  EXPECT_EQ(host.output().find("Ping Timeout"), std::string::npos);
  for (const auto& call : start.listener->calls()) {
    EXPECT_FALSE(call.starts_with("terminated")) << call;
  }
}

// With the engine's encryption mode raised it supports video encryption too: 7, and the packet
// announced is 32 bytes smaller. A stop flag raised when the handshake starts fails stage 4
// with -1 first, without taking the launch.
TEST(EngineConnection, RaisedEncryptionModeAndTheStopFlag) {
  engine_t engine{{"lan_encryption_mode=1"}};
  auto& host = *engine.engine;
  ASSERT_TRUE(engine.started) << host.output();
  const auto launched = launch(host);
  ASSERT_TRUE(launched) << host.output();

  engine_start_t stopped{*launched};
  stopped.listener->on_stage_starting = [stop = stopped.stop](int stage) {
    if (stage == 4) {
      stop->store(true);
    }
  };
  auto failed = stopped.run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().stage, 4u);
  EXPECT_EQ(failed.error().code, -1);

  engine_start_t start{*launched};
  auto result = start.run();
  ASSERT_TRUE(result) << result.error().text() << "\n" << start.listener->log() << host.output();
  const auto& p = *result.connection()->parameters();
  expect_engine_parameters(p, host);
  EXPECT_EQ(p.enabled_encryption, 7u);
  EXPECT_EQ(p.stream.packet_size, 1024 - 32);
  Connection::stop(std::move(result.connection()));
}

// A cancel of the launch ends the stream from the engine's side: whether the engine lets the
// control peer go at once or says why first, the listener hears of it exactly once.
TEST(EngineConnection, ACancelEndsTheStreamWithOneTermination) {
  engine_t engine;
  auto& host = *engine.engine;
  ASSERT_TRUE(engine.started) << host.output();
  const auto launched = launch(host);
  ASSERT_TRUE(launched) << host.output();
  engine_start_t start{*launched};
  auto control = std::make_shared<std::shared_ptr<control::Shared>>();
  start.request.listener = start.listener;
  start.request.media = std::make_unique<pinging_media_t>(start.media, control);
  start.request.stop = start.stop;
  auto result = Connection::start(std::move(start.request));
  ASSERT_TRUE(result) << result.error().text() << "\n" << start.listener->log() << host.output();
  ASSERT_TRUE(host.process()->wait_for_output("CLIENT CONNECTED", 10s)) << host.output();

  https_get(host, "/cancel?uniqueid=0123456789ABCDEF&uuid=00112233445566778899aabbccddeeff");
  auto terminations = [&] {
    std::vector<std::string> out;
    for (const auto& call : start.listener->calls()) {
      if (call.starts_with("terminated")) {
        out.push_back(call);
      }
    }
    return out;
  };
  EXPECT_TRUE(poll_until([&] { return !terminations().empty(); }, 15s))
      << start.listener->log() << host.output();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(terminations().size(), 1u) << start.listener->log();
  Connection::stop(std::move(result.connection()));
  EXPECT_EQ(terminations().size(), 1u);
}

namespace {

// A window of the test on the engine's X desktop that records the keys it is given.
class key_recorder_t {
public:
  explicit key_recorder_t(const std::string& display) : display_{XOpenDisplay(display.c_str())} {
    if (!display_) {
      return;
    }
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 1200, 650, 0, 0,
                                  WhitePixel(display_, screen));
    XStoreName(display_, window_, "key recorder");
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~key_recorder_t() {
    if (display_) {
      XCloseDisplay(display_);
    }
  }
  bool ok() const { return display_ != nullptr; }
  Window window() const { return window_; }
  std::pair<int, int> pointer() {
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }
  // Key presses (keysym names) delivered until nothing came for `quiet`.
  std::vector<std::string> collect(std::chrono::milliseconds quiet = 500ms) {
    std::vector<std::string> out;
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last < quiet) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        last = std::chrono::steady_clock::now();
        if (event.type == MappingNotify) {
          XRefreshKeyboardMapping(&event.xmapping);
        } else if (event.type == KeyPress) {
          char text[16]{};
          KeySym sym = NoSymbol;
          XLookupString(&event.xkey, text, sizeof text - 1, &sym, nullptr);
          const char* name = XKeysymToString(sym);
          out.emplace_back(name ? name : "?");
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }

private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

} // namespace

// Keys, text and relative motion sent with InputStream::send reach an X window on the engine's
// desktop; the input-sequence marker is taken after its packet.
TEST(EngineConnection, InputReachesTheEnginesXDesktop) {
  tf::testsupport::x_session_t x{{.width = 1280, .height = 720}};
  ASSERT_TRUE(x.ok()) << x.error();
  key_recorder_t recorder{x.display()};
  ASSERT_TRUE(recorder.ok());
  x.xdotool({"windowactivate", "--sync", std::to_string(recorder.window())});
  x.xdotool({"mousemove", "--sync", "400", "300"});
  recorder.collect(200ms);

  std::optional<test::engine_host_t> host_storage;
  bool started = false;
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    host_storage.emplace(TF_ENGINE_PATH);
    host_storage->pair_client("player");
    host_storage->set_display(x.display());
    started = host_storage->start() && host_storage->hold_lease();
  }
  auto& host = *host_storage;
  ASSERT_TRUE(started) << host.output();
  const auto launched = launch(host);
  ASSERT_TRUE(launched) << host.output();
  engine_start_t start{*launched};
  auto control = std::make_shared<std::shared_ptr<control::Shared>>();
  start.request.listener = start.listener;
  start.request.media = std::make_unique<pinging_media_t>(start.media, control);
  start.request.stop = start.stop;
  auto result = Connection::start(std::move(start.request));
  ASSERT_TRUE(result) << result.error().text() << "\n" << start.listener->log() << host.output();
  ASSERT_TRUE(host.process()->wait_for_output("CLIENT CONNECTED", 10s)) << host.output();
  auto& input = *result.connection()->input_stream();
  x.xdotool({"windowactivate", "--sync", std::to_string(recorder.window())});
  recorder.collect(300ms);

  namespace gi = gs_input::stream;
  // The pointer at rest first: the engine may nudge it once as the stream starts.
  auto before = recorder.pointer();
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(500ms);
    const auto now = recorder.pointer();
    if (now == before) {
      break;
    }
    before = now;
  }
  // Keys are read as they come: text arrives on keys remapped for a moment.
  auto collected = std::async(std::launch::async, [&] { return recorder.collect(3s); });
  for (const std::uint16_t vk : {0x4B, 0x50}) { // K, P
    EXPECT_EQ(input.send(gi::KeyEvent{vk, 0, 0, 0}), 0);
    EXPECT_EQ(input.send(gi::KeyEvent{vk, 1, 0, 0}), 0);
  }
  EXPECT_EQ(input.send(gi::TextEvent{"hi"}), 0);
  EXPECT_EQ(input.send(gi::MouseMoveEvent{30, 20}), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(input.send(gi::MouseMoveEvent{12, -5}), 0);
  EXPECT_EQ(input.send_input_seq_marker(7), 0);

  const auto keys = collected.get();
  ASSERT_EQ(keys.size(), 4u) << testing::PrintToString(keys) << host.output();
  EXPECT_EQ(keys[0], "k");
  EXPECT_EQ(keys[1], "p");
  // The text's keys are mapped for the moment of their press; read later the mapping may be
  // gone already (then the name is "?"), but never another letter.
  EXPECT_TRUE(keys[2] == "h" || keys[2] == "?") << keys[2];
  EXPECT_TRUE(keys[3] == "i" || keys[3] == "?") << keys[3];
  EXPECT_TRUE(poll_until([&] {
    const auto now = recorder.pointer();
    return now.first - before.first == 42 && now.second - before.second == 15;
  })) << recorder.pointer().first << "," << recorder.pointer().second << " from " << before.first
      << "," << before.second;
  Connection::stop(std::move(result.connection()));
}

namespace {

// Decodes one H.264 access unit with libavcodec; the picture's size, or 0x0 when none came.
std::pair<int, int> decode_h264(AVCodecContext* context, const std::vector<std::uint8_t>& unit) {
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::uint8_t> padded(unit);
  padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  packet->data = padded.data();
  packet->size = static_cast<int>(unit.size());
  std::pair<int, int> size{0, 0};
  if (avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, frame) == 0) {
    size = {frame->width, frame->height};
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  return size;
}

} // namespace

// The media receivers against the engine, in its default encryption mode and raised (video
// encrypted too): all eleven stages, decode units of the engine's picture from a key frame
// on, decoded by libavcodec, and audio packets decoded to PCM.
TEST(EngineConnection, MediaDeliversFramesAndSound) {
  for (const char* mode : {"lan_encryption_mode=0", "lan_encryption_mode=1"}) {
    engine_t engine{{mode}};
    auto& host = *engine.engine;
    ASSERT_TRUE(engine.started) << host.output();
    const auto launched = launch(host);
    ASSERT_TRUE(launched) << host.output();

    engine_start_t start{*launched};
    start.request.stream.remote_input_iv = {0, 0, 0x04, 0xD2}; // key id 1234, as launched
    std::atomic<std::uint64_t> pcm_frames{0};
    auto media = std::make_unique<media::GsMedia>(
        [&](const gs_audio::PcmFrame& frame) { pcm_frames += frame.frames; });
    auto handle = media->handle();
    EXPECT_FALSE(handle->frames());
    start.request.listener = start.listener;
    start.request.media = std::move(media);
    start.request.stop = start.stop;
    auto result = Connection::start(std::move(start.request));
    ASSERT_TRUE(result) << mode << " " << result.error().text() << "\n" << start.listener->log()
                        << host.output();
    auto queue = handle->frames();
    ASSERT_TRUE(queue);
    queue_watchdog_t watchdog{queue, 60s};

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
    int decoded = 0;
    bool first = true;
    std::pair<int, int> picture{0, 0};
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (decoded < 10 && std::chrono::steady_clock::now() < end) {
      auto unit = queue->wait_next();
      ASSERT_TRUE(unit);
      if (first) {
        EXPECT_TRUE(unit->key_frame) << mode;
        first = false;
      }
      const auto size = decode_h264(context, *unit->data);
      if (size.first > 0) {
        picture = size;
        ++decoded;
      }
      queue->key_frame_decoded.store(true);
    }
    avcodec_free_context(&context);
    EXPECT_EQ(decoded, 10) << mode << start.listener->log();
    EXPECT_EQ(picture, std::make_pair(1280, 720)) << mode;
    EXPECT_TRUE(poll_until([&] { return pcm_frames.load() > 0; })) << mode << start.listener->log();
    Connection::stop(std::move(result.connection()));
    EXPECT_FALSE(handle->frames());
  }
}

// With timing agreed, the engine's frame timing summary comes about once a second and counts
// the frames that reached the player since the one before; the engine's encoder reports when
// each frame went in and came out, so the encode stage is never empty.
TEST(EngineConnection, FrameTimingSummaryCountsTheFramesOfEachPeriod) {
  engine_t engine;
  auto& host = *engine.engine;
  ASSERT_TRUE(engine.started) << host.output();
  const auto launched = launch(host);
  ASSERT_TRUE(launched) << host.output();

  engine_start_t start{*launched};
  start.request.stream.remote_input_iv = {0, 0, 0x04, 0xD2};
  auto media = std::make_unique<media::GsMedia>([](const gs_audio::PcmFrame&) {});
  auto handle = media->handle();
  start.request.listener = start.listener;
  start.request.media = std::move(media);
  start.request.stop = start.stop;
  auto result = Connection::start(std::move(start.request));
  ASSERT_TRUE(result) << result.error().text() << "\n" << start.listener->log() << host.output();
  auto queue = handle->frames();
  ASSERT_TRUE(queue);
  queue_watchdog_t watchdog{queue, 60s};
  const auto& session = *result.connection()->tallowfen();

  // Frames received between the arrivals of consecutive summaries, and the summaries.
  std::vector<tallowfen::HostTiming> summaries;
  std::vector<int> received_between;
  std::optional<std::uint64_t> last_arrival;
  int received = 0;
  const auto end = std::chrono::steady_clock::now() + 40s;
  while (summaries.size() < 5 && std::chrono::steady_clock::now() < end) {
    auto unit = queue->wait_next();
    ASSERT_TRUE(unit);
    queue->key_frame_decoded.store(true);
    const auto timing = session.host_timing();
    if (timing && timing->received_us != last_arrival) {
      // The frame that closed the period travels before its summary.
      if (last_arrival) {
        summaries.push_back(*timing);
        received_between.push_back(received);
      }
      last_arrival = timing->received_us;
      received = 0;
    }
    ++received;
  }
  Connection::stop(std::move(result.connection()));
  ASSERT_EQ(summaries.size(), 5u) << start.listener->log() << host.output();

  int summed = 0;
  int got = 0;
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& t = summaries[i];
    // The summary and the frames take different paths, and a frame waits for its reassembly:
    // the count may be off by the frames of a sixth of a second.
    const int slack = std::max(3, t.frame_count / 6);
    EXPECT_NEAR(t.frame_count, received_between[i], slack);
    EXPECT_GT(t.frame_count, 0);
    EXPECT_GE(t.period_ms, 1000u);
    EXPECT_GT(t.average_us[1], 0u); // encode
    for (std::size_t stage = 0; stage < 4; ++stage) {
      EXPECT_GE(t.maximum_us[stage], t.average_us[stage]) << stage;
    }
    summed += t.frame_count;
    got += received_between[i];
  }
  // Over all periods the offsets do not add up.
  EXPECT_NEAR(summed, got, std::max(3, summaries.back().frame_count / 6));
}

namespace {

// Which of the engine's video datagrams a relay drops on the way.
using drop_rule_t = std::function<bool(const std::uint8_t* datagram, std::size_t length)>;

// Drops the second packet of every FEC block: never more than the block's parity.
drop_rule_t drop_one_per_block() {
  return [](const std::uint8_t* d, std::size_t n) {
    if (n < 32) {
      return false;
    }
    std::uint32_t fec = 0;
    std::memcpy(&fec, d + 28, 4);
    return ((fec >> 12) & 0x3FF) == 1 && (fec >> 22) >= 2;
  };
}

// Drops every datagram of a few frames some way into the stream: more loss than any parity
// repairs, whatever the frames' sizes (a still picture's frame may be a single datagram).
drop_rule_t drop_frames_after(std::uint32_t after, std::uint32_t count) {
  return [after, count, first = std::optional<std::uint32_t>{}](const std::uint8_t* d,
                                                                  std::size_t n) mutable {
    if (n < 32) {
      return false;
    }
    std::uint32_t frame = 0;
    std::memcpy(&frame, d + 20, 4); // after the 16-byte RTP header
    if (!first) {
      first = frame;
    }
    return frame >= *first + after && frame < *first + after + count;
  };
}

// Media whose video goes through a UDP relay in the test that drops datagrams by a rule.
class relayed_media_t : public MediaStreams {
public:
  relayed_media_t(std::unique_ptr<media::GsMedia> inner, drop_rule_t rule)
      : inner_{std::move(inner)}, rule_{std::move(rule)} {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~relayed_media_t() override {
    inner_.reset();
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    ::close(fd_);
  }
  std::atomic<std::uint64_t> dropped{0};

  std::int32_t initialize_audio(const AudioSetup& s) override { return inner_->initialize_audio(s); }
  std::int32_t audio_port_negotiated(const AudioSetup& s, std::uint16_t port,
                                     const std::optional<rtsp::PingPayload>& ping) override {
    return inner_->audio_port_negotiated(s, port, ping);
  }
  void initialize_video(const StreamParameters& p) override { inner_->initialize_video(p); }
  std::int32_t start_video(const StreamParameters& p,
                           const std::shared_ptr<control::Shared>& control) override {
    const std::uint16_t engine_port = p.video_port;
    thread_ = std::thread{[this, engine_port] { relay(engine_port); }};
    auto relayed = p;
    relayed.video_port = port_;
    return inner_->start_video(relayed, control);
  }
  std::int32_t start_audio(const StreamParameters& p,
                           const std::shared_ptr<control::Shared>& control) override {
    return inner_->start_audio(p, control);
  }
  void stop_video() override { inner_->stop_video(); }
  void stop_audio() override { inner_->stop_audio(); }
  void destroy_video() override { inner_->destroy_video(); }
  void destroy_audio() override { inner_->destroy_audio(); }

private:
  void relay(std::uint16_t engine_port) {
    std::vector<std::uint8_t> buffer(2048);
    sockaddr_in player{};
    bool known = false;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) {
        continue;
      }
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const auto n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) {
        continue;
      }
      if (ntohs(from.sin_port) != engine_port) {
        player = from;
        known = true;
        from.sin_port = htons(engine_port);
        ::sendto(fd_, buffer.data(), static_cast<std::size_t>(n), 0,
                 reinterpret_cast<sockaddr*>(&from), sizeof from);
        continue;
      }
      if (rule_(buffer.data(), static_cast<std::size_t>(n))) {
        ++dropped;
        continue;
      }
      if (known) {
        ::sendto(fd_, buffer.data(), static_cast<std::size_t>(n), 0,
                 reinterpret_cast<sockaddr*>(&player), sizeof player);
      }
    }
  }

  std::unique_ptr<media::GsMedia> inner_;
  drop_rule_t rule_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

} // namespace

// A data packet lost in every FEC block on the way: the queue rebuilds each from parity and
// every frame still arrives, in order and without a gap.
TEST(EngineConnection, MediaRepairsLossOnTheWay) {
  engine_t engine;
  auto& host = *engine.engine;
  ASSERT_TRUE(engine.started) << host.output();
  const auto launched = launch(host);
  ASSERT_TRUE(launched) << host.output();

  engine_start_t start{*launched};
  auto media = std::make_unique<media::GsMedia>([](const gs_audio::PcmFrame&) {});
  auto* inner = media.get();
  auto handle = media->handle();
  auto relayed = std::make_unique<relayed_media_t>(std::move(media), drop_one_per_block());
  auto* relay = relayed.get();
  start.request.listener = start.listener;
  start.request.media = std::move(relayed);
  start.request.stop = start.stop;
  auto result = Connection::start(std::move(start.request));
  ASSERT_TRUE(result) << result.error().text() << "\n" << start.listener->log() << host.output();
  auto queue = handle->frames();
  ASSERT_TRUE(queue);
  queue_watchdog_t watchdog{queue, 120s};
  std::optional<std::uint32_t> previous;
  int gaps = 0;
  for (int i = 0; i < 60; ++i) {
    auto unit = queue->wait_next();
    ASSERT_TRUE(unit);
    if (previous && unit->frame_number != *previous + 1) {
      ++gaps;
    }
    previous = unit->frame_number;
    queue->key_frame_decoded.store(true);
  }
  EXPECT_EQ(gaps, 0);
  EXPECT_GT(relay->dropped.load(), 0u);
  ASSERT_TRUE(inner->video());
  EXPECT_GE(inner->video()->counters().recovered_shards.load(), relay->dropped.load() / 2);
  Connection::stop(std::move(result.connection()));
}

// Generates the video replay fixture of the gs-video tests: the first few frames of a small
// stream from the engine (plaintext video), each datagram as a 2-byte big-endian length and
// its bytes. Run by hand with TF_RECORD_VIDEO=<file>.
TEST(EngineConnection, DISABLED_RecordVideoDatagrams) {
  const char* path = std::getenv("TF_RECORD_VIDEO");
  ASSERT_NE(path, nullptr) << "TF_RECORD_VIDEO=<file> names the fixture to write";
  engine_t engine;
  auto& host = *engine.engine;
  ASSERT_TRUE(engine.started) << host.output();
  const auto launched = launch(host);
  ASSERT_TRUE(launched) << host.output();

  engine_start_t start{*launched};
  start.request.stream.width = 160;
  start.request.stream.height = 96;
  start.request.stream.bitrate = 500;
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> recorded;
  auto media = std::make_unique<media::GsMedia>([](const gs_audio::PcmFrame&) {});
  auto handle = media->handle();
  start.request.media = std::make_unique<relayed_media_t>(
      std::move(media), [&](const std::uint8_t* d, std::size_t n) {
        std::lock_guard lock{mutex};
        if (recorded.size() < 40) {
          recorded.emplace_back(d, d + n);
        }
        return false;
      });
  start.request.listener = start.listener;
  start.request.stop = start.stop;
  auto result = Connection::start(std::move(start.request));
  ASSERT_TRUE(result) << result.error().text() << "\n" << start.listener->log();
  EXPECT_TRUE(poll_until([&] {
    std::lock_guard lock{mutex};
    return recorded.size() >= 40;
  }));
  Connection::stop(std::move(result.connection()));
  std::lock_guard lock{mutex};
  std::ofstream out{path, std::ios::binary};
  for (const auto& d : recorded) {
    const char length[2] = {static_cast<char>(d.size() >> 8), static_cast<char>(d.size() & 0xFF)};
    out.write(length, 2);
    out.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
  }
}

// Whole frames lost on the way, beyond repair: the player skips them, asks for a key frame
// (the engine logs the request) and the picture comes back from the key frame on.
TEST(EngineConnection, HeavyLossAsksForAKeyFrameAndThePictureRecovers) {
  engine_t engine;
  auto& host = *engine.engine;
  ASSERT_TRUE(engine.started) << host.output();
  const auto launched = launch(host);
  ASSERT_TRUE(launched) << host.output();

  engine_start_t start{*launched};
  auto media = std::make_unique<media::GsMedia>([](const gs_audio::PcmFrame&) {});
  auto handle = media->handle();
  auto relayed = std::make_unique<relayed_media_t>(std::move(media), drop_frames_after(20, 3));
  auto* relay = relayed.get();
  start.request.listener = start.listener;
  start.request.media = std::move(relayed);
  start.request.stop = start.stop;
  auto result = Connection::start(std::move(start.request));
  ASSERT_TRUE(result) << result.error().text() << "\n" << start.listener->log() << host.output();
  auto queue = handle->frames();
  ASSERT_TRUE(queue);

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
  std::optional<queue_watchdog_t> watchdog;
  watchdog.emplace(queue, 30s);
  std::optional<std::uint32_t> previous;
  bool gap = false;
  bool key_after_gap = false;
  int decoded_after_gap = 0;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (decoded_after_gap < 10 && std::chrono::steady_clock::now() < end) {
    auto unit = queue->wait_next();
    if (!unit) {
      break;
    }
    if (previous && unit->frame_number > *previous + 1 && !gap) {
      gap = true;
      // The first unit after frames were lost starts the picture chain anew.
      EXPECT_TRUE(unit->key_frame) << "frame " << unit->frame_number;
      key_after_gap = unit->key_frame;
    }
    previous = unit->frame_number;
    const auto size = decode_h264(context, *unit->data);
    if (gap && size == std::make_pair(1280, 720)) {
      ++decoded_after_gap;
    }
    queue->key_frame_decoded.store(true);
  }
  watchdog.reset();
  avcodec_free_context(&context);
  EXPECT_GT(relay->dropped.load(), 0u);
  EXPECT_TRUE(gap) << "no frame was lost; last frame " << previous.value_or(0) << "\n"
                   << start.listener->log();
  EXPECT_TRUE(key_after_gap);
  EXPECT_EQ(decoded_after_gap, 10);
  EXPECT_TRUE(poll_until([&] {
    const auto out = host.output();
    return out.find("IDX_REQUEST_IDR_FRAME") != std::string::npos ||
           out.find("IDX_INVALIDATE_REF_FRAMES") != std::string::npos;
  })) << host.output();
  Connection::stop(std::move(result.connection()));
}

namespace {

// Frequency from the positive-going zero crossings of the loudest 200 ms of a 48 kHz signal,
// interpolated between samples; 0 when that stretch is too quiet to be a tone.
double loudest_frequency(const std::vector<float>& mono) {
  constexpr std::size_t window = 9'600;
  if (mono.size() < window) {
    return 0;
  }
  std::size_t best = 0;
  double best_energy = 0;
  for (std::size_t at = 0; at + window <= mono.size(); at += 480) {
    double e = 0;
    for (std::size_t i = at; i < at + window; ++i) {
      e += double(mono[i]) * mono[i];
    }
    if (e > best_energy) {
      best_energy = e;
      best = at;
    }
  }
  if (std::sqrt(best_energy / window) < 0.02) {
    return 0;
  }
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = best + 1; i < best + window; ++i) {
    if (mono[i - 1] < 0 && mono[i] >= 0) {
      const double t = double(i - 1) + mono[i - 1] / double(mono[i - 1] - mono[i]);
      first = first < 0 ? t : first;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * 48'000.0 / (last - first) : 0;
}

} // namespace

// An Xvfb desktop and a 440 Hz tone on the engine's own PulseAudio server: the PCM callback
// receives the tone, and AudioOutput, opened by the callback as the player does, plays it
// into the player's separate server, whose sink monitor hears it.
TEST(EngineConnection, ToneFromTheEngineIsHeardOnThePlayersOutput) {
  tf::testsupport::x_session_t x{{.width = 1280, .height = 720}};
  ASSERT_TRUE(x.ok()) << x.error();
  tf::testsupport::pulse_session_t engine_pulse;
  ASSERT_TRUE(engine_pulse.ok()) << engine_pulse.error();
  engine_pulse.use_as_default(); // the engine inherits it
  const pid_t tone = engine_pulse.play_tone(440, 120.0, 0.5);
  ASSERT_GT(tone, 0);

  std::optional<test::engine_host_t> host_storage;
  bool started = false;
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    host_storage.emplace(TF_ENGINE_PATH);
    host_storage->pair_client("player");
    host_storage->set_display(x.display());
    started = host_storage->start() && host_storage->hold_lease();
  }
  auto& host = *host_storage;
  ASSERT_TRUE(started) << host.output();
  const auto launched = launch(host);
  ASSERT_TRUE(launched) << host.output();

  // From here on this process's sound goes to the player's own server.
  tf::testsupport::pulse_session_t player_pulse;
  ASSERT_TRUE(player_pulse.ok()) << player_pulse.error();
  player_pulse.use_as_default();
  const pid_t awake = player_pulse.keep_sink_awake();
  std::this_thread::sleep_for(300ms);
  std::mutex heard_mutex;
  std::vector<float> heard;
  auto recorder = macsim::pulse::capture_t::open(
      "tfsink.monitor", 48'000, 1, 480,
      [&](const float* s, std::uint32_t frames) {
        std::lock_guard lock{heard_mutex};
        if (s) {
          heard.insert(heard.end(), s, s + frames);
        } else {
          heard.insert(heard.end(), frames, 0.0f);
        }
      },
      false);
  ASSERT_TRUE(recorder);

  std::mutex pcm_mutex;
  std::vector<float> pcm; // first channel
  std::unique_ptr<kp_audio_out::coreaudio::AudioOutput> output;
  std::string output_error;
  bool output_tried = false;
  auto media = std::make_unique<media::GsMedia>([&](const gs_audio::PcmFrame& frame) {
    if (!output_tried) {
      output_tried = true;
      kp_audio_out::output::OutputConfig config;
      config.channels = frame.channels;
      auto opened = kp_audio_out::coreaudio::AudioOutput::open(config);
      output = std::move(opened.output);
      output_error = opened.error ? opened.error->text() : "";
    }
    if (output) {
      if (output->state()->device_changed.exchange(false)) {
        output->apply_io_buffer();
      }
      output->queue().write(frame.samples.data(), frame.samples.size());
    }
    std::lock_guard lock{pcm_mutex};
    for (std::size_t i = 0; i < frame.frames && pcm.size() < 48'000 * 3; ++i) {
      pcm.push_back(frame.samples[i * frame.channels]);
    }
  });
  engine_start_t start{*launched};
  start.request.stream.remote_input_iv = {0, 0, 0x04, 0xD2}; // key id 1234, as launched
  start.request.listener = start.listener;
  start.request.media = std::move(media);
  start.request.stop = start.stop;
  auto result = Connection::start(std::move(start.request));
  ASSERT_TRUE(result) << result.error().text() << "\n" << start.listener->log() << host.output();
  const bool filled = poll_until(
      [&] {
        std::lock_guard lock{pcm_mutex};
        return pcm.size() >= 48'000 * 3;
      },
      60s);
  std::this_thread::sleep_for(200ms);
  Connection::stop(std::move(result.connection())); // the callback runs no more
  EXPECT_TRUE(output_error.empty()) << output_error;
  output.reset();
  recorder.reset();
  player_pulse.stop(awake);
  engine_pulse.stop(tone);

  EXPECT_TRUE(filled) << start.listener->log() << host.output();
  std::lock_guard pcm_lock{pcm_mutex};
  EXPECT_NEAR(loudest_frequency(pcm), 440.0, 4.4) << pcm.size() << " frames decoded";
  std::lock_guard heard_lock{heard_mutex};
  // What the sound server played: on a loaded machine the output drops a little audio to keep
  // its latency, which raises the measured pitch by about as much (445 Hz seen), so 3%.
  EXPECT_NEAR(loudest_frequency(heard), 440.0, 13.2) << heard.size() << " frames recorded";
}

namespace {

// The application's decoder loop in small: each unit through VtDecoder and each frame to the
// presenter; after an error the decoder is reset when it saw too many, then the queue asks
// for a key frame, drops what it holds and waits for one.
struct decoder_loop_t {
  std::shared_ptr<gs_video::depacketizer::FrameQueue> queue;
  kp_render::present::Presenter& presenter;
  kp_decode::vt::VtDecoder decoder{{false, false, kp_types::media::VideoCodec::H264}, true, true};
  int frames = 0;
  int failures = 0;
  int resets = 0;
  int idr_requests = 0;
  std::uint32_t last_fourcc = 0;
  std::pair<std::uint32_t, std::uint32_t> size{0, 0};

  // False once the queue has stopped.
  bool step() {
    auto unit = queue->wait_next();
    if (!unit) {
      return false;
    }
    auto result = decoder.decode(unit->to_access_unit());
    if (auto* error = std::get_if<kp_decode::vt::DecodeError>(&result)) {
      if (error->kind != kp_decode::vt::DecodeErrorKind::AwaitingKeyFrame) {
        ++failures;
      }
      if (error->kind == kp_decode::vt::DecodeErrorKind::TooManyFailures) {
        decoder.reset();
        ++resets;
      }
      queue->idr_requested.store(true);
      queue->flush();
      queue->drop_until_key_frame.store(true);
      queue->feedback().request_idr_frame();
      ++idr_requests;
      return true;
    }
    if (auto& frame = std::get<std::unique_ptr<kp_decode::vt::VtFrame>>(result)) {
      ++frames;
      last_fourcc = frame->pixel_format();
      size = {frame->info().width, frame->info().height};
      presenter.submit(std::move(frame));
    }
    if (unit->key_frame) {
      queue->key_frame_decoded.store(true);
    }
    return true;
  }

  // Steps until the condition holds or the deadline passes.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end || !step()) {
        return false;
      }
    }
    return true;
  }
};

// The window the decoded frames are presented in: 4:3, so that fit places the 16:9 stream
// as 320x180 between black bars 30 rows high.
constexpr int window_width = 320;
constexpr int window_height = 240;

// What differs in a screenshot of the window from the engine's synthetic picture (its eight
// colour bars, with the sweeping grey bar and the clock allowed for) letterboxed by fit;
// empty when nothing does.
std::string letterbox_faults(const std::string& display_name, std::uint64_t window) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) {
    return "no X display";
  }
  XImage* image = XGetImage(display, window, 0, 0, window_width, window_height, AllPlanes,
                            ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(display);
    return "no screenshot of the window";
  }
  auto rgb = [&](int x, int y) { return static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu; };
  auto near = [](std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) {
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
        return false;
      }
    }
    return true;
  };
  static constexpr std::uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                            0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  std::ostringstream faults;
  faults << std::hex;
  for (int i = 0; i < 8; ++i) {
    const int centre = window_width / 16 + i * window_width / 8;
    // Rows inside the picture above the clock; two of three columns clear of the sweep.
    for (int y : {35, 120, 170}) {
      int matches = 0;
      for (int dx : {-12, 0, 12}) {
        matches += near(rgb(centre + dx, y), bars[i], 48) ? 1 : 0;
      }
      if (matches < 2) {
        faults << "bar " << i << " row " << std::dec << y << std::hex << ": " << rgb(centre, y) << "; ";
      }
    }
    // The letterbox above and below.
    for (int y : {2, 25, 214, 237}) {
      if (!near(rgb(centre, y), 0, 8)) {
        faults << "letterbox at " << std::dec << centre << "," << y << std::hex << ": "
               << rgb(centre, y) << "; ";
      }
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  return faults.str();
}

} // namespace

// The engine's frames decode on the platform decoder through the decoder loop and are
// presented in a window, where the synthetic picture shows letterboxed; a forced decode error
// brings a flush and a key-frame request, twenty in a row a reset, and each time the picture
// comes back on screen.
TEST(EngineConnection, FramesDecodeOnThePlatformDecoderAndRecoverFromErrors) {
  macsim::vt::reset();
  tf::testsupport::x_session_t x{{.width = 640, .height = 480}};
  ASSERT_TRUE(x.ok()) << x.error();
  x.use_as_default();
  auto layer = CAMetalLayer::layerInNewWindow("engine-picture", window_width, window_height);
  ASSERT_TRUE(layer);
  auto made = kp_render::metal::MetalRenderer::create();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<kp_render::metal::MetalRenderer>>(made))
      << std::get<kp_render::metal::RenderError>(made).text();
  auto shown = std::make_shared<std::atomic<int>>(0);
  kp_render::present::Presenter presenter{
      layer, std::move(std::get<0>(made)),
      {kp_render::present::PresenterMode::Immediate, true, 30.0f, 60.0f},
      [shown](kp_render::present::PresentReport r) {
        if (r.kind == kp_render::present::PresentKind::Displayed && r.presented_us) {
          shown->fetch_add(1);
        }
      }};

  engine_t engine;
  auto& host = *engine.engine;
  ASSERT_TRUE(engine.started) << host.output();
  const auto launched = launch(host);
  ASSERT_TRUE(launched) << host.output();

  engine_start_t start{*launched};
  auto media = std::make_unique<media::GsMedia>([](const gs_audio::PcmFrame&) {});
  auto handle = media->handle();
  start.request.listener = start.listener;
  start.request.media = std::move(media);
  start.request.stop = start.stop;
  auto result = Connection::start(std::move(start.request));
  ASSERT_TRUE(result) << result.error().text() << "\n" << start.listener->log() << host.output();
  decoder_loop_t loop{handle->frames(), presenter};
  ASSERT_TRUE(loop.queue);
  std::optional<queue_watchdog_t> watchdog;
  watchdog.emplace(loop.queue, 120s);

  EXPECT_TRUE(loop.run_until([&] { return loop.frames >= 10; }, 30s)) << start.listener->log();
  EXPECT_EQ(loop.size, std::make_pair(1280u, 720u));
  EXPECT_EQ(loop.last_fourcc, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  EXPECT_TRUE(loop.decoder.session_is_hardware());
  EXPECT_EQ(loop.failures, 0);
  // New frames shown, then the window's picture; a picture still coming in (the first
  // frames, a lost slice) gets a few more frames.
  auto expect_picture = [&](const char* when) {
    std::string faults = "nothing shown";
    for (int attempt = 0; attempt < 5 && !faults.empty(); ++attempt) {
      const int before = shown->load();
      if (!loop.run_until([&] { return shown->load() >= before + 3; }, 30s)) {
        break;
      }
      faults = letterbox_faults(x.display(), layer->macsim_x11Window());
    }
    EXPECT_EQ(faults, "") << when;
  };
  expect_picture("first frames");

  // One failure: flush, key-frame request, and the picture comes back.
  const int requests_before = loop.idr_requests;
  macsim::vt::script_decodes({{macsim::vt::decode_e::fail_callback, kVTVideoDecoderBadDataErr}});
  EXPECT_TRUE(loop.run_until([&] { return loop.failures == 1; }, 10s));
  EXPECT_EQ(loop.idr_requests, requests_before + 1);
  int frames = loop.frames;
  EXPECT_TRUE(loop.run_until([&] { return loop.frames >= frames + 10; }, 30s));
  EXPECT_EQ(loop.resets, 0);
  expect_picture("after one failure");
  EXPECT_TRUE(poll_until([&] {
    return host.output().find("IDX_REQUEST_IDR_FRAME") != std::string::npos;
  })) << host.output();

  // Twenty in a row: the twentieth resets the decoder; the picture comes back again.
  for (int i = 0; i < 20; ++i) {
    macsim::vt::script_decodes({{macsim::vt::decode_e::fail_callback, kVTVideoDecoderBadDataErr}});
  }
  EXPECT_TRUE(loop.run_until([&] { return loop.resets == 1; }, 90s))
      << loop.failures << " failures";
  EXPECT_EQ(loop.failures, 21);
  frames = loop.frames;
  EXPECT_TRUE(loop.run_until([&] { return loop.frames >= frames + 10; }, 30s));
  EXPECT_EQ(loop.size, std::make_pair(1280u, 720u));
  expect_picture("after the reset");

  watchdog.reset();
  Connection::stop(std::move(result.connection()));
  macsim::vt::reset();
}
