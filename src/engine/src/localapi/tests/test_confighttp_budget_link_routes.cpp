// The upload budget, link and network check routes called directly, as the desktop app calls
// them: the budget document beside the planner's own, the checks of each budget field and
// what an accepted change writes, enrolment and attestation with the real link client against
// the suite's link server (and scripted ones for the waits), and the network check against a
// real STUN server on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <child_process.h>
#include <link_server.h>

#include "budget/stream_budget_estimator.h"
#include "budget/stream_budget_planner.h"
#include "core/logging.h"
#include "guest_links/detail/link_oneshot.h"
#include "guest_links/tests/link_client_fixture.h"
#include "localapi/confighttp_budget_link_routes.h"
#include "localapi/confighttp_held_work.h"
#include "localapi/tests/confighttp_test_support.h"
#include "net/webrtc_netcheck.h"
#include "platform/common.h"
#include "testing/log_capture.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const std::string code = "ABCDE-FGHJK";
const std::string nonce = "oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr8";

// Where the process-wide budget planner keeps its memory: it is made once, in the home that
// this environment sets before any case runs.
std::filesystem::path& budget_memory_file() {
  static std::filesystem::path path;
  return path;
}

class planner_home_t : public ::testing::Environment {
public:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    std::filesystem::create_directories(platf::appdata());
    budget_memory_file() = platf::appdata() / "stream_budget.json";
    (void)stream_budget::host();
  }

private:
  test::temp_dir_t home_;
};

const auto* const planner_home = ::testing::AddGlobalTestEnvironment(new planner_home_t);

// A reply slot whose answer may come from another thread.
struct held_call_t {
  struct state_t {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<test::reply_t> reply;
  };
  std::shared_ptr<state_t> state = std::make_shared<state_t>();
  confighttp::https_response_t response = std::make_shared<http_server::response_t>(
      [s = state](unsigned status, std::string body, http_server::fields_t headers) {
        std::lock_guard lg{s->mutex};
        s->reply = test::reply_t{status, std::move(body), std::move(headers), true};
        s->cv.notify_all();
      });

  bool answered() const {
    std::lock_guard lg{state->mutex};
    return state->reply.has_value();
  }
  test::reply_t wait() const {
    std::unique_lock lk{state->mutex};
    state->cv.wait_for(lk, 30s, [&] { return state->reply.has_value(); });
    return state->reply.value_or(test::reply_t{});
  }
};

class budget_link_routes : public ::testing::Test {
protected:
  budget_link_routes() {
    saved_stream_ = config::stream;
    saved_webrtc_ = config::webrtc;
    config::brindlow.config_file = (env_.home / "engine.conf").string();
    std::ofstream{config::brindlow.config_file} << "port = 47989\n";
  }
  ~budget_link_routes() override {
    confighttp::set_link_runs({});
    config::stream = saved_stream_;
    config::webrtc = saved_webrtc_;
  }

  http_server::fields_t app_headers(bool json_body = true) const {
    http_server::fields_t h{{"X-Tallowfen-App-Token", env_.token}};
    if (json_body) {
      h.emplace_back("Content-Type", "application/json");
    }
    return h;
  }

  // Starts a handler as the desktop app calls it; the reply may come later.
  held_call_t start(confighttp::route_handler_t handler, std::string method, std::string body = {},
                    std::optional<http_server::fields_t> headers = std::nullopt,
                    std::string query = {}) {
    held_call_t c;
    auto req = test::request(method, "/api/tallowfen", "127.0.0.1",
                             headers ? *headers : app_headers(method != "GET"), query, body);
    handler(c.response, req);
    return c;
  }
  test::reply_t call(confighttp::route_handler_t handler, std::string method, std::string body = {},
                     std::optional<http_server::fields_t> headers = std::nullopt,
                     std::string query = {}) {
    return start(std::move(handler), std::move(method), std::move(body), std::move(headers),
                 std::move(query))
        .wait();
  }

  std::string config_text() const {
    std::ifstream in{config::brindlow.config_file};
    return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  }

  test::api_env_t env_;
  test::log_capture_t log_;
  config::stream_t saved_stream_;
  config::webrtc_t saved_webrtc_;
};

// --- the upload budget ------------------------------------------------------------------

TEST_F(budget_link_routes, TheBudgetIsThePlannersDocumentWithTheGuestCapsForTheAskedCodec) {
  config::stream.stream_guest_max_height = 1440;
  config::stream.stream_guest_max_fps = 30;
  config::stream.stream_goal = "quality";
  struct case_t {
    std::string query;
    std::string codec;
  };
  for (const auto& c : std::vector<case_t>{{"codec=av1", "av1"},
                                           {"codec=hevc", "hevc"},
                                           {"", "h264"},
                                           {"codec=AV1", "h264"},
                                           {"codec=vp9", "h264"}}) {
    SCOPED_TRACE(c.query);
    const auto r = call(confighttp::getTallowfenStreamBudget, "GET", {}, std::nullopt, c.query);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.header("Content-Security-Policy"), "frame-ancestors 'none';");
    auto doc = r.json();
    EXPECT_EQ(doc["status"], true);
    EXPECT_EQ(doc["guest_max"], (json{{"height", 1440}, {"fps", 30}}));
    EXPECT_EQ(doc["goal"], "quality");
    // Nothing captured yet: the figures are for 1080 lines at 60 frames a second.
    EXPECT_EQ(doc["reference"]["height"], 1080);
    EXPECT_EQ(doc["reference"]["fps"], 60);
    EXPECT_EQ(doc["reference"]["codec"], c.codec);
    // Beside its own two keys, the route's document is the planner's.
    doc.erase("status");
    doc.erase("guest_max");
    const int codec = c.codec == "hevc" ? 1 : c.codec == "av1" ? 2 : 0;
    const auto planner = stream_budget::host().status_json(stream_budget::goal_e::quality, 1080, 60,
                                                           codec, stream_budget::unix_now());
    EXPECT_EQ(doc, planner);
  }
}

TEST_F(budget_link_routes, ARefusedBudgetChangeAnswersItsSentenceAndChangesNothing) {
  const std::string goal_message = "'goal' must be performance, balanced or quality";
  const std::string caps_message =
      "'guest_max' height must be 0, 720, 1080, 1440 or 2160 and fps 0, 30, 60, 120 or 144";
  struct case_t {
    std::string body;
    std::string error;
  };
  const std::vector<case_t> cases = {
      {"[]", "Expected a JSON object"},
      {"\"quality\"", "Expected a JSON object"},
      {R"({"goal":"Quality"})", goal_message},
      {R"({"goal":5})", goal_message},
      {R"({"goal":"quality","forget":"yes"})", "'forget' must be a boolean"},
      {R"({"goal":"quality","forget":true,"guest_max":[]})", "'guest_max' must be an object"},
      {R"({"guest_max":{"height":900}})", caps_message},
      {R"({"guest_max":{"fps":90}})", caps_message},
      {R"({"guest_max":{"height":1080.0}})", caps_message},
      {R"({"guest_max":{"height":"1080"}})", caps_message},
      {R"({"guest_max":{"height":4294968376}})", caps_message},
      {R"({"goal":"quality","guest_max":{"height":1440,"fps":-30}})", caps_message},
  };
  config::stream.stream_goal = "balanced";
  config::stream.stream_guest_max_height = 720;
  config::stream.stream_guest_max_fps = 60;
  const auto before = config_text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = call(confighttp::setTallowfenStreamBudget, "POST", c.body);
    EXPECT_EQ(r.status, 400u) << r.body;
    EXPECT_EQ(r.json(), (json{{"error", c.error}, {"status", false}, {"status_code", 400}}));
    EXPECT_EQ(config::stream_limits().goal, "balanced");
    EXPECT_EQ(config::stream_limits().guest_max_height, 720);
    EXPECT_EQ(config::stream_limits().guest_max_fps, 60);
  }
  EXPECT_EQ(config_text(), before);
  EXPECT_FALSE(log_.has(info.severity, "Stream budget: learned upload forgotten by the host"));

  // A body the parser refuses is answered with the parser's words and logged as a warning.
  const auto r = call(confighttp::setTallowfenStreamBudget, "POST", "{\"goal\":");
  EXPECT_EQ(r.status, 400u);
  EXPECT_TRUE(log_.has(warning.severity,
                       "SetTallowfenStreamBudget: " + r.json()["error"].get<std::string>()))
      << r.body;
}

TEST_F(budget_link_routes, AnAcceptedChangeSetsAndWritesOnlyWhatTheBodyNames) {
  config::stream.stream_goal = "balanced";
  config::stream.stream_guest_max_height = 0;
  config::stream.stream_guest_max_fps = 0;
  const auto before = config_text();

  auto r = call(confighttp::setTallowfenStreamBudget, "POST", "{}");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["status"], true);
  EXPECT_EQ(r.json()["guest_max"], (json{{"height", 0}, {"fps", 0}}));
  EXPECT_EQ(config_text(), before) << "an empty body writes nothing";

  r = call(confighttp::setTallowfenStreamBudget, "POST", R"({"guest_max":{"height":1440}})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["guest_max"], (json{{"height", 1440}, {"fps", 0}}));
  EXPECT_EQ(config::stream_limits().guest_max_fps, 0);
  auto text = config_text();
  EXPECT_NE(text.find("stream_guest_max_height = 1440"), std::string::npos) << text;
  EXPECT_EQ(text.find("stream_guest_max_fps"), std::string::npos) << text;
  EXPECT_EQ(text.find("stream_goal"), std::string::npos) << text;

  r = call(confighttp::setTallowfenStreamBudget, "POST",
           R"({"goal":"performance","forget":false,"guest_max":{"fps":144}})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["goal"], "performance");
  EXPECT_EQ(r.json()["guest_max"], (json{{"height", 1440}, {"fps", 144}}));
  EXPECT_EQ(config::stream_limits().goal, "performance");
  text = config_text();
  EXPECT_NE(text.find("stream_goal = performance"), std::string::npos) << text;
  EXPECT_NE(text.find("stream_guest_max_fps = 144"), std::string::npos) << text;
  EXPECT_NE(text.find("port = 47989"), std::string::npos) << text;
  EXPECT_FALSE(log_.has(info.severity, "Stream budget: learned upload forgotten by the host"));

  // The answer is the reading route's: it honours the codec asked for.
  r = call(confighttp::setTallowfenStreamBudget, "POST", "{}", std::nullopt, "codec=hevc");
  EXPECT_EQ(r.json()["reference"]["codec"], "hevc") << r.body;
}

TEST_F(budget_link_routes, ForgettingEmptiesTheBudgetMemory) {
  auto& planner = stream_budget::host();
  auto settings = stream_budget::config_settings();
  settings.remote_limit = true;
  planner.set_settings(settings, stream_budget::unix_now());
  planner.probe_clean(24000, stream_budget::unix_now());
  planner.save(true);
  ASSERT_NE(planner.memory(), stream_budget::memory_t{});
  std::ifstream before{budget_memory_file()};
  ASSERT_TRUE(before) << budget_memory_file();

  const auto r = call(confighttp::setTallowfenStreamBudget, "POST", R"({"forget":true})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_TRUE(r.json()["capacity_kbps"].is_null()) << r.body;
  EXPECT_TRUE(log_.has(info.severity, "Stream budget: learned upload forgotten by the host"));
  EXPECT_EQ(planner.memory(), stream_budget::memory_t{});
  std::ifstream in{budget_memory_file()};
  const auto saved = json::parse(in, nullptr, false);
  EXPECT_EQ(stream_budget::memory_t::from_json(saved), stream_budget::memory_t{}) << saved.dump();
}

// --- the link ---------------------------------------------------------------------------

TEST_F(budget_link_routes, TheLinkStatusNamesTheConfiguredServer) {
  config::webrtc.link_server_url = "https://link.example.test";
  const auto r = call(confighttp::getTallowfenLink, "GET");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto doc = r.json();
  EXPECT_EQ(doc["status"], true);
  EXPECT_EQ(doc["server"], "https://link.example.test");
  for (const char* key : {"configured", "state", "host", "label", "public_url", "reason",
                          "retry_in_ms", "update_required"}) {
    EXPECT_TRUE(doc.contains(key)) << key << " " << r.body;
  }
}

TEST_F(budget_link_routes, EnrolmentRefusalsOfTheEngineItself) {
  // The test program has no link client beside it.
  struct case_t {
    std::string server;
    std::string body;
    std::string error;
  };
  for (const auto& c : std::vector<case_t>{
           {"", "{}", "invalid_code"},
           {"", R"({"code":"ABC DE"})", "invalid_code"},
           {"", R"({"code":")" + code + "\"}", "not_configured"},
           {"https://127.0.0.1:9", R"({"code":")" + code + "\"}", "missing_client"}}) {
    SCOPED_TRACE(c.body + " " + c.server);
    config::webrtc.link_server_url = c.server;
    const auto r = call(confighttp::enrollTallowfenLink, "POST", c.body);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json()["status"], false);
    EXPECT_EQ(r.json()["error"], c.error) << r.body;
    EXPECT_FALSE(r.json().value("message", std::string{}).empty()) << r.body;
  }
  for (const auto* body : {"[]", R"({"code":5})", "{\"code\":"}) {
    SCOPED_TRACE(body);
    const auto r = call(confighttp::enrollTallowfenLink, "POST", body);
    EXPECT_EQ(r.status, 400u) << r.body;
    EXPECT_TRUE(
        log_.has(warning.severity, "EnrollTallowfenLink: " + r.json()["error"].get<std::string>()));
  }
}

// The link server for a case, its CA trusted by the link client, and the link options.
class link_server_routes : public budget_link_routes {
protected:
  void start_server() {
    server_.set_script({{"enrollment_codes", {code}}});
    ASSERT_TRUE(server_.start()) << server_.output();
    ::setenv("SSL_CERT_FILE", server_.ca_file().c_str(), 1);
    config::webrtc.link_server_url = server_.server_url();
    config::webrtc.link_host_key = (env_.home / "link" / "host.key").string();
  }
  ~link_server_routes() override { ::unsetenv("SSL_CERT_FILE"); }

  // The link routes' one-shot runs with this program, link status and clock.
  void use_program(std::filesystem::path program, link_client::status_t status,
                   std::shared_ptr<util::wait_clock_t> clock = util::steady_wait_clock()) {
    link_client::detail::oneshot_setup_t setup{
        std::move(program), [status] { return status; }, {}, std::move(clock)};
    confighttp::set_link_runs(
        {[setup](std::string_view c) { return link_client::detail::enroll(setup, c); },
         [setup](std::string_view k, std::string_view n, std::string_view a) {
           return link_client::detail::attest_device(setup, k, n, a);
         }});
  }

  link_client::status_t online() const {
    link_client::status_t status;
    status.state = link_client::state_e::online;
    status.host = "desk-one";
    return status;
  }

  std::string attest_body(const std::string& device_key = "p256:AbC_-") const {
    return json{{"device_key", device_key}, {"nonce", nonce}, {"authority", ""}}.dump();
  }

  test::link_server_t server_;
};

TEST_F(link_server_routes, AnEnrolmentAndAnAttestationWithTheRealLinkClient) {
  start_server();
  use_program(TF_LINK_CLIENT_PATH, online());

  auto r = call(confighttp::enrollTallowfenLink, "POST", R"({"code":"ZZZZZ-ZZZZZ"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["status"], false) << r.body;
  EXPECT_EQ(r.json()["error"], "invalid_code") << r.body << server_.output();

  r = call(confighttp::enrollTallowfenLink, "POST", R"({"code":")" + code + "\"}");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json(), (json{{"status", true},
                            {"host", "desk-one"},
                            {"label", "Desk one"},
                            {"public_url", "https://desk-one.link.example"}}))
      << server_.output();

  r = call(confighttp::attestTallowfenDevice, "POST", attest_body());
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["status"], true);
  EXPECT_EQ(r.json()["computer"], "desk-one");
  EXPECT_EQ(r.json()["signature"].get<std::string>().size(), 86u) << r.body;

  // The link client's own refusals keep their code and their HTTP status.
  struct case_t {
    std::string body;
    unsigned status;
    std::string error;
  };
  for (const auto& c : std::vector<case_t>{
           {attest_body("not a key"), 400, "invalid_request"},
           {json{{"device_key", "p256:AbC_-"}, {"nonce", nonce}, {"authority", "other.example"}}
                .dump(),
            400, "wrong_authority"}}) {
    SCOPED_TRACE(c.body);
    r = call(confighttp::attestTallowfenDevice, "POST", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json()["error"], c.error) << r.body;
    EXPECT_EQ(r.json()["status_code"], c.status) << r.body;
  }
}

TEST_F(link_server_routes, AnEnrolmentWaitsOffTheWorkerAndTheLinkServersAnswerIsPassedOn) {
  start_server();
  const auto go = env_.home / "go";
  const auto program = link_test::write_script(
      env_.home / "slow-client",
      "while [ ! -e '" + go.string() +
          "' ]; do sleep 0.02; done\n"
          R"(echo '{"ok":true,"host":"desk-two","label":"Desk two","public_url":"https://two.example"}')");
  use_program(program, online(), std::make_shared<link_test::recording_clock_t>(0ms));

  const auto c = start(confighttp::enrollTallowfenLink, "POST", R"({"code":")" + code + "\"}");
  // The handler has returned: the wait is a lane's, not the worker's.
  EXPECT_FALSE(c.answered());
  std::ofstream{go} << "";
  const auto r = c.wait();
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["host"], "desk-two") << r.body;
}

TEST_F(link_server_routes, AnEnrolmentTheLinkClientNeverAnswersTimesOut) {
  start_server();
  const auto silent = link_test::write_script(env_.home / "silent-client", "exec sleep 30");
  // The twenty seconds pass at once.
  use_program(silent, online(), std::make_shared<link_test::recording_clock_t>());
  const auto r = call(confighttp::enrollTallowfenLink, "POST", R"({"code":")" + code + "\"}");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json(), (json{{"status", false},
                            {"error", "timeout"},
                            {"message", "The link server did not answer in time."}}));
}

TEST_F(link_server_routes, AnAttestationWaitsOffTheWorkerWhileOtherRoutesAnswer) {
  start_server();
  std::filesystem::create_directories(env_.home / "link");
  std::ofstream{config::webrtc.link_host_key} << "key";
  const auto go = env_.home / "go";
  const std::string signature(86, 's');
  const auto program = link_test::write_script(
      env_.home / "slow-client", "while [ ! -e '" + go.string() +
                                     "' ]; do sleep 0.02; done\necho '{\"signature\":\"" +
                                     signature + "\"}'");
  use_program(program, online(), std::make_shared<link_test::recording_clock_t>(0ms));

  const auto c = start(confighttp::attestTallowfenDevice, "POST", attest_body());
  EXPECT_FALSE(c.answered());
  // The app's polls go on meanwhile.
  const auto link = call(confighttp::getTallowfenLink, "GET");
  EXPECT_EQ(link.status, 200u) << link.body;
  const auto budget = call(confighttp::getTallowfenStreamBudget, "GET");
  EXPECT_EQ(budget.status, 200u) << budget.body;
  EXPECT_FALSE(c.answered());
  std::ofstream{go} << "";
  const auto r = c.wait();
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["signature"], signature) << r.body;
}

TEST_F(link_server_routes, AttestationRefusalsAndTheirStatus) {
  start_server();
  // Enrolled with the real link client, so that the host key exists.
  use_program(TF_LINK_CLIENT_PATH, online());
  ASSERT_EQ(
      call(confighttp::enrollTallowfenLink, "POST", R"({"code":")" + code + "\"}").json()["status"],
      true)
      << server_.output();

  const auto refused = [](const test::reply_t& r) {
    return std::pair{r.status, r.json().value("error", std::string{})};
  };
  using result_t = std::pair<unsigned, std::string>;

  // Any Authorization header is refused, even beside a valid app token.
  auto headers = app_headers();
  headers.emplace_back("Authorization", test::basic("admin:s3cret:pass"));
  auto r = call(confighttp::attestTallowfenDevice, "POST", attest_body(), headers);
  EXPECT_EQ(r.status, 401u);
  EXPECT_EQ(r.body, R"({"error":"App token required","status":false,"status_code":401})");
  EXPECT_FALSE(r.header("WWW-Authenticate"));
  EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
  // A login alone is no app token.
  r = call(confighttp::attestTallowfenDevice, "POST", attest_body(),
           http_server::fields_t{{"Content-Type", "application/json"}});
  EXPECT_EQ(refused(r), (result_t{401, "App token required"}));

  for (const auto* body : {R"({"device_key":"p256:AbC_-","nonce":5})", "not json at all", "[1]",
                           R"({"authority":null})"}) {
    SCOPED_TRACE(body);
    r = call(confighttp::attestTallowfenDevice, "POST", body);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.json(), (json{{"status", false},
                              {"error", "invalid_request"},
                              {"message", "device_key and nonce must be strings."},
                              {"status_code", 400}}));
  }

  // The state of the link, the program and its answer, by their codes.
  link_client::status_t not_enrolled;
  not_enrolled.state = link_client::state_e::not_enrolled;
  link_client::status_t unreached = online();
  unreached.host.clear();
  const auto silent = link_test::write_script(env_.home / "silent-client", "exec sleep 30");
  const auto wrong = link_test::write_script(env_.home / "wrong-client", "echo '{}'; exit 1");
  struct case_t {
    std::filesystem::path program;
    link_client::status_t status;
    result_t want;
  };
  for (const auto& c :
       std::vector<case_t>{{TF_LINK_CLIENT_PATH, not_enrolled, {409, "not_enrolled"}},
                           {TF_LINK_CLIENT_PATH, unreached, {409, "not_connected"}},
                           {env_.home / "no-such-client", online(), {503, "missing_client"}},
                           {silent, online(), {500, "timeout"}},
                           {wrong, online(), {500, "attest_failed"}}}) {
    SCOPED_TRACE(c.want.second);
    // The silent one's wait passes at once; the others answer by themselves.
    use_program(c.program, c.status,
                c.program == silent ? std::make_shared<link_test::recording_clock_t>()
                                    : util::steady_wait_clock());
    r = call(confighttp::attestTallowfenDevice, "POST", attest_body());
    EXPECT_EQ(refused(r), c.want) << r.body;
    EXPECT_EQ(r.json()["status_code"], c.want.first);
  }
  config::webrtc.link_server_url.clear();
  r = call(confighttp::attestTallowfenDevice, "POST", attest_body());
  EXPECT_EQ(refused(r), (result_t{409, "not_configured"}));
}

// --- the network check ------------------------------------------------------------------

TEST_F(budget_link_routes, ANetworkCheckWithoutServersStillAnswers) {
  config::webrtc.webrtc_stun_servers.clear();
  const auto r = call(confighttp::getTallowfenNetworkCheck, "GET");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto doc = r.json();
  EXPECT_EQ(doc["status"], true);
  EXPECT_EQ(doc["servers"], json::array());
  EXPECT_EQ(doc["verdict"], "may_need_relay");
  const auto expected = webrtc_netcheck::to_json({}, webrtc_netcheck::evaluate({}));
  EXPECT_EQ(doc["message"], expected["message"]);
}

// Every port of a range taken on one family's wildcard address.
class taken_ports_t {
public:
  taken_ports_t(bool ipv6, int min, int max) {
    for (int port = min; port <= max; ++port) {
      const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
      int rc = -1;
      if (ipv6) {
        const int only = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      }
      all_bound_ = all_bound_ && rc == 0;
      fds_.push_back(fd);
    }
  }
  ~taken_ports_t() {
    for (const int fd : fds_) {
      ::close(fd);
    }
  }
  bool all_bound() const { return all_bound_; }

private:
  std::vector<int> fds_;
  bool all_bound_ = true;
};

class network_check_routes : public budget_link_routes {
protected:
  void SetUp() override {
    // The check binds the viewers' ports on every address: only in a namespace of our own.
    if (!test::enter_loopback_namespace()) {
      GTEST_SKIP() << "the network check needs a network namespace of its own (run as root)";
    }
    // A lane's thread keeps the namespace it was started in: start it afresh in this one.
    confighttp::stop_held_work();
    const auto server = test::shell_output("command -v turnserver");
    ASSERT_FALSE(server.empty()) << "turnserver (Debian's coturn) is not installed";
    base_ = test::free_base_port();
    turn_.emplace(server.substr(0, server.find('\n')),
                  std::vector<std::string>{"-n", "--no-cli", "--no-tls", "--no-dtls",
                                           "--listening-ip=127.0.0.1", "--listening-ip=::1",
                                           "--listening-port=" + std::to_string(base_),
                                           "--relay-threads=1", "--realm=tallowfen.test",
                                           "--db=" + (dir_.path() / "turndb").string(),
                                           "--pidfile=" + (dir_.path() / "turnserver.pid").string(),
                                           "--log-file=stdout", "--simple-log"},
                  std::vector<std::string>{}, dir_.path() / "turnserver.log");
    config::webrtc.webrtc_stun_servers =
        "stun:127.0.0.1:" + std::to_string(base_) + ",stun:[::1]:" + std::to_string(base_);
    config::webrtc.webrtc_udp_port_min = base_ + 5;
    config::webrtc.webrtc_udp_port_max = base_ + 7;
    // Ready once a Binding request of our own is answered, so that each check the case makes
    // (1.5 s each) counts.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv{0, 50000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(base_));
    const auto id = webrtc_netcheck::new_transaction_id().value();
    const auto request = webrtc_netcheck::binding_request(id);
    bool answered = false;
    for (int i = 0; i < 200 && !answered; ++i) {
      ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::vector<std::uint8_t> buffer(1500);
      const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
      buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      answered = webrtc_netcheck::parse_binding_response(buffer, id).has_value();
    }
    ::close(fd);
    ASSERT_TRUE(answered) << turn_->output();
  }
  void TearDown() override {
    if (turn_) {
      turn_->stop(5s);
    }
  }

  json check() { return call(confighttp::getTallowfenNetworkCheck, "GET").json(); }

  // (server, family) → error of each probe of a reply.
  static std::map<std::pair<std::string, std::string>, std::string> errors(const json& doc) {
    std::map<std::pair<std::string, std::string>, std::string> out;
    for (const auto& probe : doc["servers"]) {
      out[{probe.at("server"), probe.at("family")}] = probe.value("error", std::string{});
    }
    return out;
  }

  test::temp_dir_t dir_;
  int base_ = 0;
  std::optional<test::child_process_t> turn_;
};

TEST_F(network_check_routes, TheProbesOfBothFamiliesAndAPortRangeInUse) {
  const std::string v4 = "stun:127.0.0.1:" + std::to_string(base_);
  const std::string v6 = "stun:[::1]:" + std::to_string(base_);
  const std::string no_port = "No free port in the viewer's UDP range for this address family";

  auto doc = check();
  EXPECT_EQ(doc["status"], true);
  ASSERT_EQ(doc["servers"].size(), 4u) << doc.dump();
  EXPECT_EQ(doc["servers"][0]["address"], "127.0.0.1") << doc.dump();
  const int port = doc["servers"][0]["port"];
  EXPECT_GE(port, base_ + 5);
  EXPECT_LE(port, base_ + 7);
  EXPECT_EQ(doc["public_ipv4"], json::array({"127.0.0.1"})) << doc.dump();
  auto e = errors(doc);
  EXPECT_EQ((e[{v4, "ipv4"}]), "");
  EXPECT_EQ((e[{v6, "ipv6"}]), "");
  for (const char* key : {"public_ipv6", "mapping", "verdict", "message"}) {
    EXPECT_TRUE(doc.contains(key)) << key;
  }

  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6 range taken" : "IPv4 range taken");
    taken_ports_t taken{ipv6, base_ + 5, base_ + 7};
    ASSERT_TRUE(taken.all_bound());
    e = errors(check());
    EXPECT_EQ((e[{v4, "ipv4"}]), ipv6 ? "" : no_port);
    EXPECT_EQ((e[{v6, "ipv6"}]), ipv6 ? no_port : "");
  }
}

// A STUN server that takes the probe and never answers: the check waits out its time.
TEST_F(network_check_routes, AWaitingCheckKeepsNoOtherRouteWaiting) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t size = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  const std::string silent = "stun:127.0.0.1:" + std::to_string(ntohs(at.sin_port));
  config::webrtc.webrtc_stun_servers = silent;
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  const auto c = start(confighttp::getTallowfenNetworkCheck, "GET");
  std::vector<std::uint8_t> probe(1500);
  const auto n = ::recv(fd, probe.data(), probe.size(), 0);
  EXPECT_GT(n, 0) << "no probe came";
  // The check is waiting for this server's answer; the budget is read meanwhile.
  EXPECT_FALSE(c.answered());
  const auto budget = call(confighttp::getTallowfenStreamBudget, "GET");
  EXPECT_EQ(budget.status, 200u) << budget.body;
  const auto r = c.wait();
  ::close(fd);
  ASSERT_EQ(r.status, 200u) << r.body;
  auto e = errors(r.json());
  EXPECT_NE((e[{silent, "ipv4"}]), "") << r.body;
}

} // namespace
