// The stream tools against our engine over a real connection: the engine's input grant
// reaches them as "inputs", and the user's own choice, sent as 0x5605, comes back in the
// engine's next grant; each clip status the engine gives a player for what the user or the
// host does reaches the tools as the event they show for it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include <rewind_proto/rewind_proto.h>

#include "connection_fakes.h"
#include "engine_host.h"
#include "gs_session/connection.h"
#include "kp_tools/session_tools.h"

using namespace std::chrono_literals;
using namespace kestrove_player;
namespace gc = gs_session::connection;

namespace {

// A paired client's certificate and key.
struct Client {
  std::filesystem::path cert, key;
};
Client owner_client(const test::engine_host_t& host) { return {host.client_cert(), host.client_key()}; }

std::string https_get(const test::engine_host_t& host, const std::string& path_and_query,
                      const Client& client) {
  test::temp_dir_t dir;
  const auto body = dir.path() / "body";
  test::child_process_t curl{"/usr/bin/curl",
                             {"-s", "-k", "--cert", client.cert.string(), "--key", client.key.string(), "-o",
                              body.string(), "https://127.0.0.1:" + std::to_string(host.https_port()) + path_and_query},
                             {},
                             dir.path() / "out"};
  if (curl.wait(30s) != 0 || !std::filesystem::exists(body)) return {};
  return test::read_text(body);
}

// The engine's local API as the desktop app calls it, with its token: the reply's JSON body,
// null when there is none.
nlohmann::json host_api(const test::engine_host_t& host, const std::string& method, const std::string& path,
                        const std::string& json = {}) {
  test::temp_dir_t dir;
  const auto body = dir.path() / "body";
  std::vector<std::string> args = {"-s", "-k", "--max-time", "60", "-X", method, "-H",
                                   "X-Tallowfen-App-Token: " + test::read_text(host.appdata() / "app_token"),
                                   "-o", body.string()};
  if (!json.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "--data", json});
  args.push_back("https://127.0.0.1:" + std::to_string(host.local_api_port()) + path);
  test::child_process_t curl{"/usr/bin/curl", args, {}, dir.path() / "out"};
  if (curl.wait(90s) != 0 || !std::filesystem::exists(body)) return nullptr;
  return nlohmann::json::parse(test::read_text(body), nullptr, false);
}

std::string element(const std::string& xml, const std::string& name) {
  std::smatch m;
  if (std::regex_search(xml, m, std::regex{"<" + name + ">([^<]*)</" + name + ">"})) return m[1];
  return {};
}

// Launches the first app with the extension's input rights among the asked capabilities
// (0x651 has 0x400) and fills the connection request from the replies. A guest's client joins
// the running app through "resume"; the rewind capability (0x100) is asked for with 0x751.
bool launch(const test::engine_host_t& host, gc::ConnectionStartRequest& request,
            const std::optional<Client>& guest = std::nullopt, std::uint32_t caps = 0x651) {
  const auto client = guest.value_or(owner_client(host));
  const std::string id = "?uniqueid=0123456789ABCDEF&uuid=00112233445566778899aabbccddeeff";
  const auto info = https_get(host, "/serverinfo" + id, client);
  const auto app_id = element(https_get(host, "/applist" + id, client), "ID");
  std::random_device random;
  std::string key_hex;
  for (auto& b : request.stream.remote_input_key) {
    b = static_cast<std::uint8_t>(random());
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    key_hex += hex;
  }
  char caps_hex[16];
  std::snprintf(caps_hex, sizeof caps_hex, "%x", caps);
  const auto reply = https_get(host,
                               std::string{guest ? "/resume" : "/launch"} + id + "&appid=" + app_id +
                                   "&mode=1280x720x30&additionalStates=1&sops=0&rikey=" + key_hex +
                                   "&rikeyid=1234&localAudioPlayMode=0&surroundAudioInfo=196610"
                                   "&remoteControllersBitmap=0&gcmap=0&gcpersist=0"
                                   "&corever=1&tfview=fit&tfcaps=" + caps_hex + "&tfgoal=balanced",
                               client);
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
  request.tallowfen.host_capabilities = caps;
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
// The engine's grants and clip statuses are kept as they came, to see what it answered.
class ToolsListener final : public test::stage_listener_t {
public:
  std::shared_ptr<session_tools::StreamTools> tools;
  // Kept once the tools have it, so that what they made of a kept message is there to see.
  void tallowfen_message(std::uint16_t type, std::span<const std::uint8_t> payload) override {
    if (tools) tools->receive(type, payload);
    if (type == session_tools::input_rights_message || type == session_tools::clip_status_message ||
        type == session_tools::rewind_state_message) {
      const std::lock_guard lock(kept_mutex_);
      kept_[type].emplace_back(payload.begin(), payload.end());
    }
  }
  std::vector<std::vector<std::uint8_t>> grants() const { return kept(session_tools::input_rights_message); }
  std::vector<std::vector<std::uint8_t>> kept(std::uint16_t type) const {
    const std::lock_guard lock(kept_mutex_);
    const auto found = kept_.find(type);
    return found == kept_.end() ? std::vector<std::vector<std::uint8_t>>{} : found->second;
  }

private:
  mutable std::mutex kept_mutex_;
  std::map<std::uint16_t, std::vector<std::vector<std::uint8_t>>> kept_;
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

// One stream of the tools over a real connection, the engine's messages handed to them as the
// player's listener hands them: launched by the owner, or joined by a guest's client.
class ToolsStream {
public:
  ToolsStream(const test::engine_host_t& host, std::shared_ptr<session_tools::StreamTools> stream_tools,
              const std::optional<Client>& guest, std::uint32_t caps)
      : tools{std::move(stream_tools)} {
    gc::ConnectionStartRequest request;
    if (!launch(host, request, guest, caps)) {
      error = "the launch failed";
      return;
    }
    listener->tools = tools;
    auto control = std::make_shared<std::shared_ptr<gs_session::control::Shared>>();
    request.listener = listener;
    request.media = std::make_unique<PingingMedia>(std::make_shared<test::media_record_t>(), control);
    request.stop = std::make_shared<std::atomic<bool>>(false);
    auto result = gc::Connection::start(std::move(request));
    if (!result || !*control) {
      error = result ? "no control stream" : result.error().text();
      return;
    }
    connection_ = std::move(result.connection());
    // Weak: the control stream holds the listener, which holds the tools.
    const std::weak_ptr<gs_session::control::Shared> weak = *control;
    control->reset();
    tools->connected(caps, [weak](std::uint16_t type, std::span<const std::uint8_t> payload) {
      if (auto shared = weak.lock()) shared->tf_send_control_message(type, payload, true);
    }, nullptr);
  }
  ~ToolsStream() {
    if (connection_) gc::Connection::stop(std::move(connection_));
  }
  ToolsStream(const ToolsStream&) = delete;
  ToolsStream& operator=(const ToolsStream&) = delete;

  bool up() const { return connection_ != nullptr; }

  std::shared_ptr<session_tools::StreamTools> tools;
  std::shared_ptr<ToolsListener> listener = std::make_shared<ToolsListener>();
  std::string error;

private:
  std::unique_ptr<gc::Connection> connection_;
};

// Our engine with the desktop app's lease, its owner paired as "player" and the rest as prepare
// makes it; a second try when the first did not come up on a loaded machine.
bool start_engine(std::optional<test::engine_host_t>& host,
                  const std::function<void(test::engine_host_t&)>& prepare = {}) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    host.emplace(TF_ENGINE_PATH);
    host->pair_client("player");
    if (prepare) prepare(*host);
    if (host->start() && host->hold_lease()) return true;
  }
  return false;
}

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
  ASSERT_TRUE(start_engine(host)) << host->output();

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

  const ToolsStream stream{*host, tools, std::nullopt, 0x651};
  ASSERT_TRUE(stream.up()) << stream.error << "\n" << stream.listener->log() << host->output();
  const auto& listener = stream.listener;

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
}

namespace {

using kp_coach::tools::ClipEvent;
using rewind_proto::clip_status_e;


// How many milliseconds of the stream the engine holds for clips.
std::uint64_t recorded_ms(const test::engine_host_t& host) {
  const auto list = host_api(host, "GET", "/api/tallowfen/clips");
  return list.is_object() ? list.value("available_ms", std::uint64_t{0}) : 0;
}

// The ids of the clip requests that wait for the host.
std::vector<std::string> waiting_requests(const test::engine_host_t& host) {
  std::vector<std::string> ids;
  const auto rewind = host_api(host, "GET", "/api/tallowfen/rewind");
  if (rewind.is_object() && rewind.contains("requests"))
    for (const auto& request : rewind["requests"]) ids.push_back(request.value("id", ""));
  return ids;
}

// The statuses the engine sent, by name as the tools read them.
std::vector<clip_status_e> statuses(const ToolsStream& s) {
  std::vector<clip_status_e> out;
  for (const auto& payload : s.listener->kept(session_tools::clip_status_message))
    if (const auto status = rewind_proto::parse_clip_status_message(payload))
      out.push_back(static_cast<clip_status_e>(status->status));
  return out;
}
std::size_t states(const ToolsStream& s) { return s.listener->kept(session_tools::rewind_state_message).size(); }

struct CardEvent {
  ClipEvent::Kind kind;
  std::string text;
  bool operator==(const CardEvent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const CardEvent& s) { return out << int(s.kind) << " " << s.text; }

} // namespace

// Each clip status the engine gives a player, reached as users and the host reach it, and what
// the tools show for it: the two programs agree through the statuses' names alone. (A request
// the host leaves unanswered expires only after two minutes; the cloud's statuses go to pages.)
TEST(StreamToolsEngine, EachClipStatusOfTheEngineLeadsToWhatTheToolsShow) {
  std::optional<test::engine_host_t> host;
  ASSERT_TRUE(start_engine(host, [](test::engine_host_t& h) {
    // The owner's 991 less the owner bit; the watcher less the clip right (bit 7) too.
    h.pair_other_client("asker", 991 & ~0x1u);
    h.pair_other_client("watcher", 991 & ~0x81u);
    // Guests may clip what was recorded before they joined: each ask has something to take.
    for (const char* option : {"encoder=software", "rewind_seconds=30", "rewind_clip_max_seconds=3",
                               "rewind_before_join=everyone"})
      h.add_option(option);
  })) << host->output();
  auto guest = [&](const std::string& name) {
    return Client{host->other_client_cert(name), host->other_client_key(name)};
  };

  // The capabilities of 0x651 and the rewind's, 0x100.
  constexpr std::uint32_t rewind_caps = 0x751;
  auto rewind_tools = [] {
    return std::make_shared<session_tools::StreamTools>("/nonexistent", "the host", std::nullopt, nullptr, nullptr,
                                                        nullptr, nullptr);
  };

  struct Case {
    const char* what;
    std::function<void(ToolsStream&)> act;
    std::vector<clip_status_e> statuses; // the engine's answers, in order
    std::vector<CardEvent> shown;        // the tools' events, in order
    bool pending;                        // whether the request still waits for an answer
  };
  auto ask = [](ToolsStream& s) { s.tools->request_clip(30); };
  auto deny = [&](ToolsStream&) {
    ASSERT_TRUE(eventually([&] { return waiting_requests(*host).size() == 1; }));
    host_api(*host, "POST", "/api/tallowfen/clips/requests/" + waiting_requests(*host)[0], R"({"allow":false})");
  };
  const std::string could_not = "The clip could not be made.";
  auto run = [&](ToolsStream& s, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const auto before = statuses(s).size();
      c.act(s);
      ASSERT_TRUE(eventually([&] { return statuses(s).size() >= before + c.statuses.size(); }))
          << host->output();
      const auto all = statuses(s);
      EXPECT_EQ(std::vector<clip_status_e>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.statuses);
      std::vector<CardEvent> shown;
      for (const auto& e : s.tools->take_clip_events()) shown.push_back({e.kind, e.text});
      EXPECT_EQ(shown, c.shown);
      // Only a pending request is withdrawn; the engine's answer to that is no event.
      const auto sent = statuses(s).size();
      s.tools->cancel_clip();
      if (c.pending) {
        EXPECT_TRUE(eventually([&] { return statuses(s).size() == sent + 1; }));
        EXPECT_EQ(statuses(s).back(), clip_status_e::cancelled);
      }
      EXPECT_TRUE(s.tools->take_clip_events().empty());
    }
  };

  {
    ToolsStream owner{*host, rewind_tools(), std::nullopt, rewind_caps};
    ASSERT_TRUE(owner.up()) << owner.error << owner.listener->log() << host->output();
    ASSERT_TRUE(eventually([&] { return states(owner) > 0 && recorded_ms(*host) >= 2000; })) << host->output();
    const Case made{"the owner's clip is made at once", ask, {clip_status_e::allowed, clip_status_e::ready},
                    {{ClipEvent::Preparing, ""}, {ClipEvent::Ready, ""}}, false};
    run(owner, {made, made, made,
                {"a fourth ask within ten minutes", ask, {clip_status_e::failed}, {{ClipEvent::Failed, could_not}},
                 false}});
  }
  {
    ToolsStream asker{*host, rewind_tools(), guest("asker"), rewind_caps};
    ASSERT_TRUE(asker.up()) << asker.error << asker.listener->log() << host->output();
    ASSERT_TRUE(eventually([&] { return states(asker) > 0; })) << host->output();
    std::size_t states_before_clear = 0;
    run(asker,
        {{"a guest's clip waits for the host", ask, {clip_status_e::asking}, {{ClipEvent::Asking, ""}}, true},
         {"the host clears the recording under a waiting request",
          [&](ToolsStream& s) {
            ask(s);
            ASSERT_TRUE(eventually([&] { return waiting_requests(*host).size() == 1; }));
            states_before_clear = states(s);
            host_api(*host, "POST", "/api/tallowfen/rewind/clear");
          },
          {clip_status_e::asking, clip_status_e::cleared},
          {{ClipEvent::Asking, ""}, {ClipEvent::Failed, "the host cleared Rewind \u00B7 Nothing was kept."}},
          false},
         {"the host says no",
          [&](ToolsStream& s) {
            // Asked of the recording made since the clear, under its new epoch.
            ASSERT_TRUE(eventually([&] { return states(s) > states_before_clear && recorded_ms(*host) >= 2000; }));
            ask(s);
            deny(s);
          },
          {clip_status_e::asking, clip_status_e::denied},
          {{ClipEvent::Asking, ""}, {ClipEvent::Denied, ""}},
          false},
         {"asked again at once after a no", ask, {clip_status_e::denied}, {{ClipEvent::Denied, ""}}, false}});
  }
  {
    ToolsStream watcher{*host, rewind_tools(), guest("watcher"), rewind_caps};
    ASSERT_TRUE(watcher.up()) << watcher.error << watcher.listener->log() << host->output();
    ASSERT_TRUE(eventually([&] { return states(watcher) > 0; })) << host->output();
    run(watcher, {{"a guest without the clip right", ask, {clip_status_e::not_allowed}, {{ClipEvent::Off, ""}}, false}});
  }
}
