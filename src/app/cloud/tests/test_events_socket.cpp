// The events task against the suite's fake cloud over a real WebSocket, in virtual time: the
// clock moves only when the test moves it, so the pings, the back-off waits and the opening's
// limit are counted in the task's own seconds. The fake records every upgrade and every message
// the app sent; the task's log goes to a file the test reads.

#include "cloud/cloud.h"
#include "cloud/events_socket.h"
#include "created_account.h"
#include "logging/logging.h"
#include "tls/tls.h"

#include <child_process.h>
#include <cloud_service.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace events_socket_cases {

using namespace std::chrono_literals;
using cloud::CloudStatus;
using nlohmann::json;

// A clock that moves only in advance(); waits end when it passes their end, or on a wake
// signal; timers fire on their connection's loop once it passes their time.
class VirtualEnv final : public cloud::EventsEnv {
public:
  struct wait_t {
    clock::duration delay;
    bool woken = false;
  };

  clock::time_point now() override {
    std::lock_guard lock(m_mutex);
    return m_now;
  }

  void advance(clock::duration by) {
    std::lock_guard lock(m_mutex);
    m_now += by;
    fire_due();
    m_changed.notify_all();
  }

  bool wait(clock::duration delay, cloud::WakeNotifier& wake) override {
    std::unique_lock lock(m_mutex);
    const auto until = m_now + delay;
    m_waits.push_back({delay});
    auto& entry = m_waits.back();
    m_changed.notify_all();
    while (!m_stop && m_now < until) {
      if (wake.take()) {
        entry.woken = true;
        break;
      }
      // The wake notifier has its own lock: look at it again now and then.
      m_changed.wait_for(lock, 2ms);
    }
    return !m_stop;
  }

  bool wait_for_wake(cloud::WakeNotifier& wake) override {
    std::unique_lock lock(m_mutex);
    ++m_wake_waits;
    m_changed.notify_all();
    while (!m_stop) {
      if (wake.take()) {
        return true;
      }
      m_changed.wait_for(lock, 2ms);
    }
    return false;
  }

  std::unique_ptr<cloud::EventsTimer> after(boost::asio::io_context& loop, clock::duration delay,
                                            std::function<void()> fire) override {
    std::lock_guard lock(m_mutex);
    const int id = ++m_next_timer;
    m_timers[id] = {&loop, m_now + delay, std::move(fire),
                    std::make_shared<std::atomic<bool>>(true)};
    auto alive = m_timers[id].alive;
    fire_due();
    return std::make_unique<Handle>(*this, id, std::move(alive));
  }

  void running(boost::asio::io_context* loop) override {
    std::lock_guard lock(m_mutex);
    m_loop = loop;
    if (m_loop != nullptr && m_stop) {
      m_loop->stop();
    }
  }

  bool stopping() override {
    std::lock_guard lock(m_mutex);
    return m_stop;
  }

  void stop() {
    std::lock_guard lock(m_mutex);
    m_stop = true;
    if (m_loop != nullptr) {
      m_loop->stop();
    }
    m_changed.notify_all();
  }

  std::vector<wait_t> waits() {
    std::lock_guard lock(m_mutex);
    return m_waits;
  }
  int wake_waits() {
    std::lock_guard lock(m_mutex);
    return m_wake_waits;
  }
  // Timers set and not yet due or dropped.
  std::size_t timers() {
    std::lock_guard lock(m_mutex);
    return m_timers.size();
  }

private:
  struct timer_t {
    boost::asio::io_context* loop = nullptr;
    clock::time_point at;
    std::function<void()> fire;
    std::shared_ptr<std::atomic<bool>> alive;
  };

  class Handle final : public cloud::EventsTimer {
  public:
    Handle(VirtualEnv& env, int id, std::shared_ptr<std::atomic<bool>> alive)
        : m_env(env), m_id(id), m_alive(std::move(alive)) {}
    ~Handle() override {
      *m_alive = false;
      std::lock_guard lock(m_env.m_mutex);
      m_env.m_timers.erase(m_id);
    }

  private:
    VirtualEnv& m_env;
    int m_id;
    std::shared_ptr<std::atomic<bool>> m_alive;
  };

  // Under the lock: each due timer once, on its loop, unless it is dropped before it runs.
  void fire_due() {
    for (auto it = m_timers.begin(); it != m_timers.end();) {
      if (it->second.at <= m_now) {
        boost::asio::post(*it->second.loop,
                          [fire = std::move(it->second.fire), alive = it->second.alive] {
                            if (*alive) {
                              fire();
                            }
                          });
        it = m_timers.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  clock::time_point m_now{std::chrono::hours{1000}};
  std::vector<wait_t> m_waits;
  int m_wake_waits = 0;
  std::map<int, timer_t> m_timers;
  int m_next_timer = 0;
  boost::asio::io_context* m_loop = nullptr;
  bool m_stop = false;
};

// Polls `done` (each look may ask the fake) until it holds, for at most 20 real seconds.
bool eventually(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class EventsSocket : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fake.ok()) << m_fake.output();
    m_log =
        std::filesystem::temp_directory_path() /
        ("events-socket-" + std::to_string(::getpid()) + "-" + std::to_string(++s_runs) + ".log");
    logging::Settings settings;
    settings.min_level = logging::Level::debug;
    settings.to_stdout = false;
    settings.file_path = m_log.string();
    settings.max_file_bytes = 4000000;
    ASSERT_EQ(logging::configure(settings), "");
    cloud::DeviceKey::Seed seed{};
    ASSERT_EQ(RAND_bytes(seed.data(), static_cast<int>(seed.size())), 1);
    m_cloud = std::make_shared<cloud::Cloud>(
        m_fake.url(), tls::system_client(std::chrono::seconds{8}, std::chrono::seconds{20}),
        std::make_shared<const cloud::DeviceKey>(seed), "Desk");
    m_hooks.push_state = [this] {
      std::lock_guard lock(m_mutex);
      m_pushes.push_back(m_cloud->status());
    };
    m_hooks.handle = [this](cloud::Cloud&, const cloud::EventFrame& frame,
                            std::string_view text) -> std::optional<cloud::CloudError> {
      {
        std::lock_guard lock(m_mutex);
        m_frames.emplace_back(text);
      }
      // As the app reacts to a sign-out that is not for good: the token goes, and the
      // connection ends to sign in again.
      if (std::holds_alternative<cloud::frame::SignedOut>(frame)) {
        m_cloud->drop_session_token();
        return cloud::CloudError{"signed_out", "This session ended.", "null"};
      }
      return std::nullopt;
    };
  }

  void TearDown() override {
    m_env.stop();
    if (m_task.joinable()) {
      m_task.join();
    }
    logging::reset();
    std::error_code ignored;
    std::filesystem::remove(m_log, ignored);
  }

  // This device's new account; its id.
  std::string create_account() { return cloud_test::create_account(*m_cloud); }

  void start() {
    m_task = std::thread([this] { cloud::run_events(*m_cloud, m_hooks, m_env); });
  }

  json events() const { return m_fake.world()["events"]; }
  // Sockets the fake has opened so far.
  std::size_t opened() const {
    std::size_t count = 0;
    const auto seen = events();
    for (const auto& entry : seen["log"]) {
      count += entry["opened"].get<bool>() ? 1 : 0;
    }
    return count;
  }
  std::vector<std::string> sent_texts() const {
    std::vector<std::string> texts;
    const auto seen = events();
    for (const auto& message : seen["messages"]) {
      texts.push_back(message["text"].get<std::string>());
    }
    return texts;
  }
  std::vector<std::string> frames() {
    std::lock_guard lock(m_mutex);
    return m_frames;
  }
  bool handled(const std::string& part) {
    for (const auto& frame : frames()) {
      if (frame.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  std::vector<CloudStatus> pushes() {
    std::lock_guard lock(m_mutex);
    return m_pushes;
  }
  std::string log_text() const { return read_file(m_log); }
  std::size_t session_sign_ins() const {
    std::size_t count = 0;
    const auto world = m_fake.world();
    for (const auto& call : world["calls"]) {
      count += call["method"] == "POST" && call["path"] == "/session" ? 1 : 0;
    }
    return count;
  }
  // Waits until the task waits its `count`th back-off wait.
  bool waited(std::size_t count) {
    return eventually([&] { return m_env.waits().size() >= count; });
  }

  static inline int s_runs = 0;
  test::fake_cloud_service_t m_fake;
  std::filesystem::path m_log;
  std::shared_ptr<cloud::Cloud> m_cloud;
  cloud::EventHooks m_hooks;
  VirtualEnv m_env;
  std::thread m_task;
  std::mutex m_mutex;
  std::vector<std::string> m_frames;
  std::vector<CloudStatus> m_pushes;
};

TEST(EventsAddress, PlainHttpGivesWsAndEveryOtherSchemeWss) {
  struct case_t {
    std::string base;
    std::string socket;
  };
  const std::vector<case_t> cases{
      {"http://127.0.0.1:8123", "ws://127.0.0.1:8123/api/v1/events"},
      {"http://localhost", "ws://localhost/api/v1/events"},
      {"https://cloud.example.test", "wss://cloud.example.test/api/v1/events"},
      {"https://cloud.example.test:8443/prefix/", "wss://cloud.example.test:8443/api/v1/events"},
      {"https://[::1]:9000", "wss://[::1]:9000/api/v1/events"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const cloud::Cloud client(c.base, nullptr, nullptr, "Desk");
    EXPECT_EQ(cloud::events_url(client), c.socket);
  }
}

TEST_F(EventsSocket, OpensWithTheBearerTokenAndPingsEveryTwentyFiveSeconds) {
  const auto id = create_account();
  start();
  ASSERT_TRUE(eventually([&] { return handled("\"hello\""); })) << m_fake.output();
  const auto log = events()["log"];
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/v1/events");
  EXPECT_TRUE(log[0]["bearer"].get<bool>());
  EXPECT_FALSE(log[0]["cookie"].get<bool>());
  // Opening does not make the cloud online: the greeting's handling does.
  EXPECT_EQ(m_cloud->status(), CloudStatus::Connecting);

  m_env.advance(24s);
  // A frame handled after that moment shows the socket was served past it.
  m_fake.push_text(id, R"({"type":"rooms_changed"})");
  ASSERT_TRUE(eventually([&] { return handled("rooms_changed"); }));
  EXPECT_TRUE(sent_texts().empty());

  m_env.advance(1s);
  ASSERT_TRUE(eventually([&] { return sent_texts().size() == 1; }));
  EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"type":"ping"})"});
  ASSERT_TRUE(eventually([&] { return handled("pong"); }));
  m_env.advance(25s);
  ASSERT_TRUE(eventually([&] { return sent_texts().size() == 2; }));

  // A quiet socket stays open however long nothing comes: only the pings go out.
  m_env.advance(10min);
  ASSERT_TRUE(eventually([&] { return sent_texts().size() == 2 + 24; }));
  EXPECT_EQ(events()["open"], 1);
  EXPECT_EQ(events()["log"].size(), 1u);
  EXPECT_TRUE(m_env.waits().empty());
}

// A socket that went half-open hears no pong: a whole interval after its ping it ends as
// offline, where it used to show the app online for ever.
TEST_F(EventsSocket, APingUnansweredForAWholeIntervalEndsTheSocketAsOffline) {
  create_account();
  start();
  ASSERT_TRUE(eventually([&] { return handled("\"hello\""); })) << m_fake.output();
  m_fake.mute_sockets(true);
  m_env.advance(25s);
  ASSERT_TRUE(eventually([&] { return sent_texts().size() == 1; }));
  m_env.advance(24s);
  EXPECT_TRUE(m_env.waits().empty()) << "the pong may still be on its way";
  m_env.advance(1s);
  ASSERT_TRUE(waited(1)) << log_text();
  EXPECT_EQ(sent_texts().size(), 1u) << "no second ping into a socket that stopped answering";
  EXPECT_EQ(m_cloud->status(), CloudStatus::Offline);
  const auto text = log_text();
  EXPECT_NE(text.find("[WARN] cloud: events socket stopped answering"), std::string::npos) << text;
  m_fake.mute_sockets(false);
}

TEST_F(EventsSocket, RefusedSocketsBackOffDoublingToThirtySeconds) {
  create_account();
  m_fake.refuse_sockets(true);
  start();
  const std::vector<std::chrono::seconds> expected{1s, 2s, 4s, 8s, 16s, 30s, 30s};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(waited(i + 1)) << i;
    EXPECT_EQ(m_env.waits()[i].delay, expected[i]) << i;
    EXPECT_EQ(m_cloud->status(), CloudStatus::Offline) << i;
    m_env.advance(expected[i]);
  }
  ASSERT_TRUE(waited(expected.size() + 1));
  // Offline after each failure, connecting after each wait; each change to offline logged.
  const auto shown = pushes();
  ASSERT_EQ(shown.size(), 2 * expected.size() + 1);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i], i % 2 == 0 ? CloudStatus::Offline : CloudStatus::Connecting) << i;
  }
  const std::string line = "cloud: offline (Can't reach Kestrove Cloud \u00b7 check your internet)";
  EXPECT_EQ(count_of(log_text(), line), expected.size() + 1) << log_text();
  // A second change to the same status is no change.
  EXPECT_FALSE(m_cloud->set_status(CloudStatus::Offline));

  // A connection that lasted over a minute starts the back-off over.
  m_fake.refuse_sockets(false);
  m_env.advance(30s);
  ASSERT_TRUE(eventually([&] { return handled("\"hello\""); }));
  m_env.advance(2min);
  m_fake.drop_sockets();
  ASSERT_TRUE(waited(expected.size() + 2));
  EXPECT_EQ(m_env.waits().back().delay, 1s);
  EXPECT_EQ(count_of(log_text(), "cloud: events socket closed"), 1u) << log_text();
}

TEST_F(EventsSocket, WithoutAnAccountItShowsOnlineAndWaitsForTheWakeSignal) {
  start();
  ASSERT_TRUE(eventually([&] { return m_env.wake_waits() == 1; }));
  EXPECT_EQ(m_cloud->status(), CloudStatus::Online);
  EXPECT_EQ(pushes(), std::vector<CloudStatus>{CloudStatus::Online});
  EXPECT_TRUE(events()["log"].empty());
  EXPECT_TRUE(m_env.waits().empty());

  // Naming this computer makes the account; the command's signal wakes the task at once.
  create_account();
  m_cloud->notify_session_change();
  ASSERT_TRUE(eventually([&] { return handled("\"hello\""); }));
  EXPECT_EQ(opened(), 1u);
  EXPECT_TRUE(m_env.waits().empty());
}

TEST_F(EventsSocket, ACloseFrameEndsTheConnectionAsOffline) {
  create_account();
  start();
  ASSERT_TRUE(eventually([&] { return handled("\"hello\""); }));
  m_fake.close_sockets();
  ASSERT_TRUE(waited(1));
  EXPECT_EQ(m_cloud->status(), CloudStatus::Offline);
  const auto text = log_text();
  EXPECT_NE(text.find("[WARN] cloud: events socket closed by the server"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[INFO] cloud: offline (Can't reach Kestrove Cloud"), std::string::npos)
      << text;
}

TEST_F(EventsSocket, AFrameAfterTheTokenWasDroppedIsNotHandledAndANewSocketOpens) {
  const auto id = create_account();
  start();
  ASSERT_TRUE(eventually([&] { return handled("\"hello\""); }));
  const auto sign_ins = session_sign_ins();
  const auto changes = m_cloud->account_snapshot().changes;
  m_cloud->drop_session_token();
  EXPECT_EQ(m_cloud->account_snapshot().changes, changes + 1);
  m_fake.push_text(id, R"({"type":"friends_changed"})");
  ASSERT_TRUE(waited(1));
  EXPECT_GE(m_env.waits()[0].delay, 1s);
  EXPECT_EQ(m_cloud->status(), CloudStatus::Connecting);
  m_env.advance(1s);
  ASSERT_TRUE(eventually([&] { return frames().size() == 2; }));
  EXPECT_EQ(opened(), 2u);
  EXPECT_EQ(session_sign_ins(), sign_ins + 1);
  EXPECT_FALSE(handled("friends_changed"));
}

TEST_F(EventsSocket, ASignOutAfterTenSecondsReconnectsAtOnceAndAfterTwoWaits) {
  const auto id = create_account();
  start();
  ASSERT_TRUE(eventually([&] { return handled("\"hello\""); }));
  m_env.advance(10s);
  m_fake.push_event(id, {{"type", "signed_out"}, {"reason", "expired"}});
  ASSERT_TRUE(eventually([&] { return opened() == 2 && frames().size() == 3; }));
  EXPECT_TRUE(m_env.waits().empty());
  EXPECT_EQ(count_of(log_text(), "[INFO] cloud: this session ended; signing in again"), 1u);

  m_env.advance(2s);
  m_fake.push_event(id, {{"type", "signed_out"}});
  ASSERT_TRUE(waited(1));
  EXPECT_EQ(m_env.waits()[0].delay, 1s);
  EXPECT_EQ(opened(), 2u);
  m_env.advance(1s);
  ASSERT_TRUE(eventually([&] { return opened() == 3; }));
}

TEST_F(EventsSocket, AWakeSignalWhileTheSocketIsOpenCutsTheNextWaitShort) {
  create_account();
  start();
  ASSERT_TRUE(eventually([&] { return handled("\"hello\""); }));
  m_cloud->notify_session_change();
  m_fake.drop_sockets();
  // No time passes, yet the task opens its next socket.
  ASSERT_TRUE(eventually([&] { return opened() == 2; }));
  ASSERT_EQ(m_env.waits().size(), 1u);
  EXPECT_TRUE(m_env.waits()[0].woken);
  // The delay doubled all the same.
  m_fake.drop_sockets();
  ASSERT_TRUE(waited(2));
  EXPECT_EQ(m_env.waits()[1].delay, 2s);
}

TEST_F(EventsSocket, AnUpgradeThatIsNeverAnsweredGivesUpAfterTheRequestLimit) {
  create_account();
  m_fake.stall_sockets(true);
  start();
  ASSERT_TRUE(eventually([&] { return events()["log"].size() == 1; }));
  m_env.advance(19s);
  m_env.advance(1s);
  ASSERT_TRUE(waited(1));
  EXPECT_EQ(m_cloud->status(), CloudStatus::Offline);
  const auto text = log_text();
  EXPECT_NE(text.find("[WARN] cloud: the events socket did not open within 20 s"),
            std::string::npos)
      << text;

  m_fake.stall_sockets(false);
  m_env.advance(1s);
  ASSERT_TRUE(eventually([&] { return handled("\"hello\""); }));
}

TEST_F(EventsSocket, WithoutAHandlerAnUnknownFrameIsLoggedOnlyWithDebugOn) {
  const auto id = create_account();
  m_hooks.handle = nullptr;
  start();
  ASSERT_TRUE(eventually([&] { return opened() == 1; }));
  // Eighty characters shown of a longer text, counted as characters, not bytes.
  const std::string shown = std::string(70, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9" + "yyyyy";
  m_fake.push_text(id, shown + "zzzz-not-shown");
  ASSERT_TRUE(eventually([&] { return log_text().find("unknown event") != std::string::npos; }));
  const auto text = log_text();
  EXPECT_NE(text.find("[DEBUG] cloud: unknown event " + shown + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("not-shown"), std::string::npos);
  // An event that reads is not unknown.
  EXPECT_EQ(text.find("unknown event {\"type\":\"hello\""), std::string::npos);
}

// A self-signed certificate for 127.0.0.1 and its key in `dir`, made by openssl.
std::optional<test::fake_cloud_service_t::tls_files_t>
make_certificate(const std::filesystem::path& dir) {
  test::fake_cloud_service_t::tls_files_t files{dir / "cloud.key", dir / "cloud.pem"};
  test::child_process_t openssl("/usr/bin/openssl",
                                {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj",
                                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                 "-keyout", files.key.string(), "-out", files.cert.string()},
                                {}, dir / "openssl.log");
  if (openssl.wait(30s) != 0) {
    return std::nullopt;
  }
  return files;
}

TEST(EventsSocketOverTls, AnHttpsCloudGetsWssWithTheClientsOwnTlsConfiguration) {
  test::temp_dir_t dir;
  const auto files = make_certificate(dir.path());
  ASSERT_TRUE(files);
  const auto pin = tls::pem_fingerprint(test::read_text(files->cert));
  ASSERT_TRUE(pin);
  test::fake_cloud_service_t fake(*files);
  ASSERT_TRUE(fake.ok()) << fake.output();
  ASSERT_EQ(fake.url().rfind("https://127.0.0.1:", 0), 0u);
  cloud::DeviceKey::Seed seed{};
  ASSERT_EQ(RAND_bytes(seed.data(), static_cast<int>(seed.size())), 1);
  const auto client_for = [&](const tls::Fingerprint& trusted) {
    tls::ClientOptions options;
    options.connect_timeout = 8s;
    options.request_timeout = 20s;
    return std::make_shared<tls::HttpClient>(tls::pinned_config(trusted), options);
  };

  // Trusting the cloud's certificate: the account is made over HTTPS and the socket opens.
  cloud::Cloud trusting(fake.url(), client_for(*pin),
                        std::make_shared<const cloud::DeviceKey>(seed), "Desk");
  cloud::Cloud::SignInMode create;
  create.kind = cloud::Cloud::SignInMode::Kind::create;
  create.name = "Fen";
  ASSERT_TRUE(std::holds_alternative<cloud::SessionResponse>(trusting.sign_in_direct(create)));
  std::atomic<bool> greeted{false};
  cloud::EventHooks hooks;
  hooks.handle = [&](cloud::Cloud&, const cloud::EventFrame& frame,
                     std::string_view) -> std::optional<cloud::CloudError> {
    const auto* any = std::get_if<cloud::frame::Any>(&frame);
    greeted = greeted || (any && std::holds_alternative<cloud::event::Hello>(any->event));
    return std::nullopt;
  };
  {
    VirtualEnv env;
    std::thread task([&] { cloud::run_events(trusting, hooks, env); });
    EXPECT_TRUE(eventually([&] { return greeted.load(); })) << fake.output();
    env.stop();
    task.join();
  }
  EXPECT_TRUE(fake.world()["events"]["log"][0]["bearer"].get<bool>());

  // Trusting another certificate, with a token that needs no request: the socket is refused in
  // the TLS handshake, before any upgrade reaches the cloud.
  auto other = *pin;
  other[0] ^= 0xff;
  cloud::Cloud wary(fake.url(), client_for(other), std::make_shared<const cloud::DeviceKey>(seed),
                    "Desk");
  wary.set_session("held-token", 3600);
  VirtualEnv env;
  std::thread task([&] { cloud::run_events(wary, hooks, env); });
  EXPECT_TRUE(eventually([&] { return env.waits().size() == 1; }));
  EXPECT_EQ(wary.status(), CloudStatus::Offline);
  env.stop();
  task.join();
  EXPECT_EQ(fake.world()["events"]["log"].size(), 1u);
}

// A loopback port whose accept queue is full: the kernel drops further SYNs, so a connection
// to it never completes (and never fails) while the port stays open.
class FullPort {
public:
  FullPort() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(m_listener, 0) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    m_port = ntohs(address.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      m_fillers.push_back(filler);
    }
  }
  ~FullPort() {
    for (const int filler : m_fillers) {
      ::close(filler);
    }
    if (m_listener >= 0) {
      ::close(m_listener);
    }
  }
  std::uint16_t port() const { return m_port; }

private:
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::vector<int> m_fillers;
};

TEST(EventsSocketOpening, AConnectionThatNeverCompletesGivesUpAfterTheConnectLimit) {
  FullPort full;
  ASSERT_NE(full.port(), 0);
  const auto log = std::filesystem::temp_directory_path() /
                   ("events-connect-" + std::to_string(::getpid()) + ".log");
  logging::Settings settings;
  settings.to_stdout = false;
  settings.file_path = log.string();
  ASSERT_EQ(logging::configure(settings), "");
  cloud::Cloud client("http://127.0.0.1:" + std::to_string(full.port()),
                      tls::system_client(std::chrono::seconds{8}, std::chrono::seconds{20}),
                      std::make_shared<const cloud::DeviceKey>(cloud::DeviceKey::Seed{}), "Desk");
  // A held token: the attempt goes straight to the socket.
  client.set_session("held-token", 3600);
  VirtualEnv env;
  std::thread task([&] { cloud::run_events(client, {}, env); });
  // The connect is under way (its two limits set) before time moves; nothing is due at 7 s.
  ASSERT_TRUE(eventually([&] { return env.timers() == 2; }));
  env.advance(7s);
  EXPECT_EQ(env.timers(), 2u);
  env.advance(1s);
  EXPECT_TRUE(eventually([&] { return env.waits().size() == 1; }));
  EXPECT_EQ(client.status(), CloudStatus::Offline);
  env.stop();
  task.join();
  logging::reset();
  const auto text = read_file(log);
  EXPECT_NE(text.find("[WARN] cloud: the events socket's connection did not open within 8 s"),
            std::string::npos)
      << text;
  std::filesystem::remove(log);
}

TEST(EventsUnknown, NothingIsLoggedBelowDebug) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("events-unknown-" + std::to_string(::getpid()) + ".log");
  for (const auto level : {logging::Level::info, logging::Level::debug}) {
    std::filesystem::remove(path);
    logging::Settings settings;
    settings.min_level = level;
    settings.to_stdout = false;
    settings.file_path = path.string();
    ASSERT_EQ(logging::configure(settings), "");
    EXPECT_FALSE(cloud::log_unknown_event(cloud::frame::Unknown{}, "not json"));
    EXPECT_FALSE(cloud::log_unknown_event(cloud::frame::DevicesChanged{}, "{}"));
    logging::reset();
    const auto text = read_file(path);
    EXPECT_EQ(text.find("cloud: unknown event not json") != std::string::npos,
              level == logging::Level::debug)
        << text;
    EXPECT_EQ(text.find("unknown event {}"), std::string::npos);
  }
  std::filesystem::remove(path);
}

} // namespace events_socket_cases
