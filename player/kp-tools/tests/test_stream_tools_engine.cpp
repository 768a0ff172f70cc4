// The stream tools against our engine over a real connection: the engine's input grant
// reaches them as "inputs", and the user's own choice, sent as 0x5605, comes back in the
// engine's next grant.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <random>
#include <regex>
#include <thread>

#include "connection_fakes.h"
#include "engine_host.h"
#include "gs_session/connection.h"
#include "kp_tools/session_tools.h"

using namespace std::chrono_literals;
using namespace kestrove_player;
namespace gc = gs_session::connection;

namespace {

std::string https_get(const test::engine_host_t& host, const std::string& path_and_query) {
  test::temp_dir_t dir;
  const auto body = dir.path() / "body";
  test::child_process_t curl{"/usr/bin/curl",
                             {"-s", "-k", "--cert", host.client_cert().string(), "--key", host.client_key().string(),
                              "-o", body.string(),
                              "https://127.0.0.1:" + std::to_string(host.https_port()) + path_and_query},
                             {},
                             dir.path() / "out"};
  if (curl.wait(30s) != 0 || !std::filesystem::exists(body)) return {};
  return test::read_text(body);
}

std::string element(const std::string& xml, const std::string& name) {
  std::smatch m;
  if (std::regex_search(xml, m, std::regex{"<" + name + ">([^<]*)</" + name + ">"})) return m[1];
  return {};
}

// Launches the first app with the extension's input rights among the asked capabilities
// (0x651 has 0x400) and fills the connection request from the replies.
bool launch(const test::engine_host_t& host, gc::ConnectionStartRequest& request) {
  const std::string id = "?uniqueid=0123456789ABCDEF&uuid=00112233445566778899aabbccddeeff";
  const auto info = https_get(host, "/serverinfo" + id);
  const auto app_id = element(https_get(host, "/applist" + id), "ID");
  std::random_device random;
  std::string key_hex;
  for (auto& b : request.stream.remote_input_key) {
    b = static_cast<std::uint8_t>(random());
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    key_hex += hex;
  }
  const auto reply = https_get(host, "/launch" + id + "&appid=" + app_id +
                                         "&mode=1280x720x30&additionalStates=1&sops=0&rikey=" + key_hex +
                                         "&rikeyid=1234&localAudioPlayMode=0&surroundAudioInfo=196610"
                                         "&remoteControllersBitmap=0&gcmap=0&gcpersist=0"
                                         "&corever=1&tfview=fit&tfcaps=651&tfgoal=balanced");
  const auto app_version = element(info, "appversion");
  const auto session_url = element(reply, "sessionUrl0");
  if (app_version.empty() || session_url.empty()) {
    std::cerr << "server information:\n" << info << "\nlaunch:\n" << reply << "\n";
    return false;
  }
  request.server.address = "127.0.0.1";
  request.server.app_version = app_version;
  request.server.rtsp_session_url = session_url;
  request.server.server_codec_mode_support =
      static_cast<std::uint32_t>(std::stoul("0" + element(info, "ServerCodecModeSupport")));
  request.tallowfen.mode = 2;
  request.tallowfen.host_capabilities = 0x651;
  request.tallowfen.client_capabilities = 0x7D9;
  auto& s = request.stream;
  s.width = 1280;
  s.height = 720;
  s.fps = 30;
  s.bitrate = 20000;
  s.packet_size = 1392;
  s.streaming_remotely = 2;
  s.audio_configuration = 0x302CA;
  s.supported_video_formats = 0x1;
  s.client_refresh_rate_x100 = 3000;
  s.encryption_flags = 0xFFFFFFFF;
  return true;
}

// The connection's extension messages go to the tools, as the player's listener hands them.
// The engine's grants are kept as they came, to see that it took the user's choice.
class ToolsListener final : public test::stage_listener_t {
public:
  std::shared_ptr<session_tools::StreamTools> tools;
  void tallowfen_message(std::uint16_t type, std::span<const std::uint8_t> payload) override {
    if (type == session_tools::input_rights_message) {
      const std::lock_guard lock(grants_mutex_);
      grants_.emplace_back(payload.begin(), payload.end());
    }
    if (tools) tools->receive(type, payload);
  }
  std::vector<std::vector<std::uint8_t>> grants() const {
    const std::lock_guard lock(grants_mutex_);
    return grants_;
  }

private:
  mutable std::mutex grants_mutex_;
  std::vector<std::vector<std::uint8_t>> grants_;
};

// Media that keep the engine's session up with its pings and hand out the control stream.
class PingingMedia final : public test::fake_media_t {
public:
  PingingMedia(std::shared_ptr<test::media_record_t> record,
               std::shared_ptr<std::shared_ptr<gs_session::control::Shared>> control)
      : fake_media_t{std::move(record)}, control_{std::move(control)} {}
  ~PingingMedia() override { stop_pings(); }
  std::int32_t start_video(const gc::StreamParameters& p,
                           const std::shared_ptr<gs_session::control::Shared>& control) override {
    *control_ = control;
    thread_ = std::thread{[this, p] {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (std::uint32_t seq = 1; !stop_.load(); ++seq) {
        for (const auto& [port, payload] : {std::pair{p.video_port, p.video_ping_payload},
                                            std::pair{p.audio_port, p.audio_ping_payload}}) {
          if (!payload) continue;
          std::vector<std::uint8_t> ping(payload->begin(), payload->end());
          for (int i = 3; i >= 0; --i) ping.push_back(static_cast<std::uint8_t>(seq >> (8 * i)));
          to.sin_port = htons(port);
          (void)::sendto(fd, ping.data(), ping.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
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
    if (thread_.joinable()) thread_.join();
  }
  std::shared_ptr<std::shared_ptr<gs_session::control::Shared>> control_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Generous: the engine's round trips are slow on a loaded machine under the sanitizers.
template <typename F> bool eventually(F f, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

} // namespace

TEST(StreamToolsEngine, GrantReportedAndOwnInputsEchoedByTheEngine) {
  std::optional<test::engine_host_t> host;
  bool started = false;
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    host.emplace(TF_ENGINE_PATH);
    host->pair_client("player");
    started = host->start() && host->hold_lease();
  }
  ASSERT_TRUE(started) << host->output();

  std::mutex mutex;
  std::vector<nlohmann::json> lines;
  auto tools = std::make_shared<session_tools::StreamTools>(
      "/nonexistent", "the host", std::nullopt, nullptr, nullptr,
      [&](std::string name, nlohmann::json fields) {
        const std::lock_guard lock(mutex);
        if (name == "inputs") lines.push_back(std::move(fields));
      },
      nullptr);
  auto seen = [&] {
    const std::lock_guard lock(mutex);
    return lines;
  };

  gc::ConnectionStartRequest request;
  ASSERT_TRUE(launch(*host, request)) << host->output();
  auto listener = std::make_shared<ToolsListener>();
  listener->tools = tools;
  auto control = std::make_shared<std::shared_ptr<gs_session::control::Shared>>();
  request.listener = listener;
  request.media = std::make_unique<PingingMedia>(std::make_shared<test::media_record_t>(), control);
  request.stop = std::make_shared<std::atomic<bool>>(false);
  auto result = gc::Connection::start(std::move(request));
  ASSERT_TRUE(result) << result.error().text() << "\n" << listener->log() << host->output();
  ASSERT_TRUE(*control);
  // Weak: the control stream holds the listener, which holds the tools.
  const std::weak_ptr<gs_session::control::Shared> weak = *control;
  control->reset();
  tools->connected(0x651, [weak](std::uint16_t type, std::span<const std::uint8_t> payload) {
    if (auto shared = weak.lock()) shared->tf_send_control_message(type, payload, true);
  }, nullptr);

  // The paired client has every input right; the engine says so once the stream runs. Its
  // grant may come after the stream started: the user's choice below would otherwise race it.
  const auto full = session_tools::StreamTools::inputs_fields({session_tools::kind::all, 0}, true);
  ASSERT_TRUE(eventually([&] { return !listener->grants().empty(); })) << host->output();
  EXPECT_EQ(listener->grants().front(), (std::vector<std::uint8_t>{1, 3, 0, 0}));
  ASSERT_FALSE(seen().empty());
  EXPECT_EQ(seen().back(), full);
  EXPECT_EQ(tools->rights(), (session_tools::Rights{session_tools::kind::all, 0}));

  // Keyboard and mouse kept for the user: the engine takes them off and says so.
  tools->input_self(session_tools::kind::keyboard_mouse);
  const auto kept = session_tools::StreamTools::inputs_fields(
      {session_tools::kind::all, session_tools::kind::keyboard_mouse}, true);
  EXPECT_EQ(seen().back(), kept);
  using Grants = std::vector<std::vector<std::uint8_t>>;
  EXPECT_TRUE(eventually([&] { return listener->grants().size() == 2; }));
  EXPECT_EQ(listener->grants(), (Grants{{1, 3, 0, 0}, {1, 3, 2, 0}}));
  EXPECT_EQ(seen().back(), kept); // the engine's echo changes nothing: no further line
  const auto count = seen().size();
  EXPECT_EQ(tools->rights().off, session_tools::kind::keyboard_mouse);

  // And given back.
  tools->input_self(0);
  EXPECT_TRUE(eventually([&] { return listener->grants().size() == 3; }));
  EXPECT_EQ(listener->grants().back(), (std::vector<std::uint8_t>{1, 3, 0, 0}));
  EXPECT_EQ(seen().size(), count + 1);
  EXPECT_EQ(seen().back(), full);
  gc::Connection::stop(std::move(result.connection()));
}
