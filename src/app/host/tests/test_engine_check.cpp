// The supervisor's look for the engine: every state it can end in, against a scripted engine
// over pinned HTTPS and against our engine itself.

#include "host/engine_state.h"
#include "host/shell_hooks.h"
#include "host/supervisor.h"
#include "machost/machost.h"

#include "child_process.h"
#include "core/app_state.h"
#include "engine/engine.h"
#include "engine_host.h"
#include "https_peer.h"
#include "shell_fixture.h"
#include "tls/tls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const variables[] = {"XDG_CONFIG_HOME",      "HOME",
                                 "TALLOWFEN_CONFIG_FILE", "TALLOWFEN_CERT_FILE",
                                 "TALLOWFEN_TOKEN_FILE",  "TALLOWFEN_ADMIN_PORT"};

// A private home for the app; the environment comes back after the case.
class EnvironmentGuard {
public:
  EnvironmentGuard() {
    for (const char* name : variables) {
      if (const char* value = std::getenv(name)) {
        m_saved[name] = value;
      }
      unsetenv(name);
    }
  }
  ~EnvironmentGuard() {
    for (const char* name : variables) {
      unsetenv(name);
    }
    for (const auto& [name, value] : m_saved) {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }

private:
  std::map<std::string, std::string> m_saved;
};

class EngineCheckTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("HOME", m_home.path().c_str(), 1);
    m_pin = apptest::make_certificate(m_dir.path(), "engine");
    apptest::make_certificate(m_dir.path(), "other");
    answer({});
    m_process = std::make_unique<test::child_process_t>(
        "/usr/bin/python3",
        std::vector<std::string>{TF_SCRIPTED_ENGINE, (m_dir.path() / "engine.pem").string(),
                                 (m_dir.path() / "engine.key").string(),
                                 (m_dir.path() / "answers.json").string()},
        std::vector<std::string>{}, m_dir.path() / "engine.log");
    ASSERT_TRUE(m_process->wait_for_output("\n", 20s));
    const auto text = m_process->output();
    m_port = static_cast<std::uint16_t>(std::atoi(text.c_str() + text.find("port ") + 5));
  }
  fs::path engine_dir() const { return m_home.path() / ".config" / "brindlow"; }
  void answer(const nlohmann::json& answers) const {
    std::ofstream(m_dir.path() / "answers.json.tmp") << answers.dump();
    fs::rename(m_dir.path() / "answers.json.tmp", m_dir.path() / "answers.json");
  }
  // The engine folder as the engine leaves it, for the scripted engine's port.
  void install(const std::string& token = std::string(64, 'c')) const {
    fs::create_directories(engine_dir() / "credentials");
    std::ofstream(engine_dir() / "brindlow.conf") << "port = " << (m_port - 1) << "\n";
    fs::copy_file(m_dir.path() / "engine.pem", engine_dir() / "credentials" / "cacert.pem",
                  fs::copy_options::overwrite_existing);
    std::ofstream(engine_dir() / "app_token") << token << "\n";
  }
  nlohmann::json info() const {
    return {{"product", "Tallowfen"},       {"version", "1.2.3"},
            {"admin_port", m_port},         {"cert_sha256", tls::to_hex(m_pin)},
            {"instance_id", "first"},       {"api_version", 1},
            {"features", {"app_lease"}},    {"unknown", true}};
  }

  EnvironmentGuard m_environment;
  test::temp_dir_t m_home;
  test::temp_dir_t m_dir;
  tls::Fingerprint m_pin{};
  std::unique_ptr<test::child_process_t> m_process;
  std::uint16_t m_port = 0;
};

TEST_F(EngineCheckTest, NothingListening) {
  core::AppState app;
  EXPECT_EQ(host::check_engine(app), host::EngineState{host::NotInstalled{}});
  // The engine's own configuration names its base port; the administration port is the next.
  fs::create_directories(engine_dir());
  const auto admin_port = test::refused_port();
  std::ofstream(engine_dir() / "brindlow.conf") << "port = " << (admin_port - 1) << "\n";
  EXPECT_EQ(host::check_engine(app), host::EngineState{host::NotRunning{admin_port}});
  EXPECT_EQ(app.engine_config.get().admin_port, admin_port);
  EXPECT_FALSE(app.engine());
}

TEST_F(EngineCheckTest, EachRefusalOfTheCheck) {
  install();
  const auto token_file = (engine_dir() / "app_token").string();
  const auto cert_file = (engine_dir() / "credentials" / "cacert.pem").string();
  auto with = [this](const char* key, nlohmann::json value) {
    auto body = info();
    body[key] = std::move(value);
    return nlohmann::json{{"/api/app/info", {200, body.dump()}}};
  };
  const struct {
    const char* name;
    std::function<void()> arrange;
    nlohmann::json answers;
    host::EngineState expected;
  } cases[] = {
      {"no certificate", [&] { fs::remove(cert_file); }, {}, host::CertUnreadable{cert_file}},
      {"no token", [&] { fs::remove(token_file); }, {}, host::TokenMissing{token_file}},
      {"short token", [&] { std::ofstream(token_file) << std::string(63, 'c'); }, {},
       host::Error{token_file + ": the token file is not 64 hex digits"}},
      {"401", {}, {{"/api/app/info", {401, ""}}},
       host::Rejected{"The engine did not accept this app's token."}},
      {"403", {}, {{"/api/app/info", {403, ""}}},
       host::Rejected{"The engine did not accept this app's token."}},
      {"404", {}, {}, host::Rejected{"This engine build has no desktop app support yet."}},
      {"500", {}, {{"/api/app/info", {500, "{}"}}},
       host::Error{"GET /api/app/info answered HTTP 500"}},
      {"newer", {}, with("api_version", 2),
       host::Rejected{"This engine is newer than this app. Update Kestrove."}},
      {"reported pin", {}, with("cert_sha256", std::string(64, '0')), host::CertMismatch{m_port}},
      {"bad pin text", {}, with("cert_sha256", "zz"), host::CertMismatch{m_port}},
      {"other certificate",
       [&] {
         fs::copy_file(m_dir.path() / "other.pem", cert_file, fs::copy_options::overwrite_existing);
       },
       with("version", "1.2.3"), host::CertMismatch{m_port}},
  };
  for (const auto& c : cases) {
    install();
    if (c.arrange) {
      c.arrange();
    }
    answer(c.answers);
    core::AppState app;
    const auto state = host::check_engine(app);
    EXPECT_EQ(host::describe(state), host::describe(c.expected)) << c.name;
    EXPECT_FALSE(app.engine()) << c.name;
  }

  // A body that is no app record: an error with the reader's words.
  install();
  answer({{"/api/app/info", {200, R"({"version": "1", "version": "2"})"}}});
  core::AppState app;
  const auto state = host::check_engine(app);
  ASSERT_TRUE(std::holds_alternative<host::Error>(state));
  EXPECT_NE(std::get<host::Error>(state).detail.find("repeated"), std::string::npos);
}

TEST_F(EngineCheckTest, AnAcceptedEngineGivesReadyAndTheLink) {
  install();
  auto body = info();
  body.erase("api_version");
  answer({{"/api/app/info", {200, body.dump()}}});
  core::AppState app;
  const auto state = host::check_engine(app);
  const host::EngineState expected = host::Ready{"1.2.3", m_port, "first"};
  EXPECT_EQ(state, expected);
  ASSERT_TRUE(app.engine());
  EXPECT_EQ(app.engine()->info().version, "1.2.3");
  EXPECT_TRUE(app.engine()->info().has_feature("app_lease"));
  EXPECT_EQ(app.engine()->token(), std::string(64, 'c'));
  EXPECT_EQ(host::to_json(state),
            nlohmann::json({{"state", "ready"}, {"version", "1.2.3"}, {"admin_port", m_port},
                            {"instance_id", "first"}}));
}

// One supervisor tick on a worker while the test pumps the app's event loop.
std::chrono::steady_clock::duration run_tick(host::Supervisor& supervisor) {
  auto done = std::async(std::launch::async, [&] { return supervisor.tick(); });
  shelltest::pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }, 60s);
  return done.get();
}

TEST_F(EngineCheckTest, SupervisorFollowsTheGuestsAndARestartedEngine) {
  shelltest::ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  setenv("HOME", m_home.path().c_str(), 1); // the fixture made its own private folders
  webshell::Builder builder;
  const auto app = shell.build(builder);
  const auto state = std::make_shared<core::AppState>();
  app.manage(state);
  app.manage(std::make_shared<host::EngineStatus>());
  app.manage(std::make_shared<host::TickSummaries>());

  install();
  const auto guests = [](const std::string& instance) {
    return nlohmann::json{
        {"instance_id", instance},
        {"hosting", true},
        {"guests",
         {{{"id", "g1"}, {"name", "Wren"}, {"state", "admitted"}, {"role", "controller"}},
          {{"id", "g2"}, {"name", "Ash"}, {"state", "pending"}, {"since", 1}}}}};
  };
  answer({{"/api/app/info", {200, info().dump()}},
          {"/api/tallowfen/guests", {200, guests("first").dump()}},
          {"/api/tallowfen/rewind", {200, R"({"recording": true, "oldest_ms": 4000})"}}});
  host::Supervisor supervisor(app, false);
  EXPECT_EQ(run_tick(supervisor), std::chrono::steady_clock::duration{5s});
  EXPECT_EQ(app.state<host::EngineStatus>()->get(),
            host::EngineState(host::Ready{"1.2.3", m_port, "first"}));
  auto summary = app.state<host::TickSummaries>()->get();
  EXPECT_TRUE(summary.ready);
  EXPECT_FALSE(summary.sharing); // the lease is not held
  EXPECT_EQ(summary.connected_names, std::vector<std::string>{"Wren"});
  EXPECT_EQ(summary.in_control, "Wren");
  EXPECT_EQ(summary.waiting, 1u);
  EXPECT_TRUE(summary.recording);
  EXPECT_TRUE(summary.has_history);
  EXPECT_FALSE(state->engine_wake.wait_for(0s));

  // The engine restarted between two ticks: the link goes, the check runs again at once.
  auto second = info();
  second["instance_id"] = "second";
  answer({{"/api/app/info", {200, second.dump()}},
          {"/api/tallowfen/guests", {200, guests("second").dump()}}});
  run_tick(supervisor);
  EXPECT_EQ(app.state<host::EngineStatus>()->get(), host::EngineState{host::Checking{}});
  EXPECT_FALSE(state->engine());
  EXPECT_EQ(app.state<host::TickSummaries>()->get(), host::TickSummary{});
  EXPECT_TRUE(state->engine_wake.wait_for(0s));
  run_tick(supervisor);
  EXPECT_EQ(app.state<host::EngineStatus>()->get(),
            host::EngineState(host::Ready{"1.2.3", m_port, "second"}));
  EXPECT_TRUE(app.state<host::TickSummaries>()->get().ready);

  // Gone altogether: the guest poll cannot reach it.
  m_process.reset();
  run_tick(supervisor);
  EXPECT_EQ(app.state<host::EngineStatus>()->get(), host::EngineState{host::Checking{}});
  run_tick(supervisor);
  EXPECT_EQ(app.state<host::EngineStatus>()->get(),
            host::EngineState{host::NotRunning{static_cast<std::uint16_t>(m_port)}});
}

// What the supervisor told the shell: one line per hook call.
struct ShellRecord {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::optional<std::string> platform;
  std::optional<std::string> computer;
  std::optional<std::int64_t> presence_age;
  bool hosting = true;
  bool pill = false;
  host::EnrollResult enrolled; // the enrolment's answer, given once
  host::LinkInfo link;
  std::optional<std::string> unclaimed_key; // the device key a claim is wanted for
  std::optional<std::string> nonce;         // the cloud's challenge for it

  void note(std::string line) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

// A wall clock that moves only when the test sets it: a sleep notes the time it waits for and
// returns once the clock reaches it. Its state outlives the test, as a retry task may.
class GatedWallClock {
public:
  explicit GatedWallClock(std::int64_t now) : m_state(std::make_shared<State>()) {
    m_state->now = now;
  }
  ~GatedWallClock() {
    std::lock_guard lock(m_state->mutex);
    m_state->released = true;
    m_state->changed.notify_all();
  }

  host::WallClock clock() const {
    return {[state = m_state] {
              std::lock_guard lock(state->mutex);
              return state->now;
            },
            [state = m_state](std::int64_t at) {
              std::unique_lock lock(state->mutex);
              state->sleeps.push_back(at);
              state->changed.notify_all();
              state->changed.wait(lock, [&] { return state->now >= at || state->released; });
            }};
  }
  // The time the next sleep waits for, once one has begun within `timeout`.
  std::optional<std::int64_t> next_sleep(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_state->mutex);
    if (!m_state->changed.wait_for(lock, timeout,
                                   [&] { return m_state->sleeps.size() > m_state->seen; })) {
      return std::nullopt;
    }
    return m_state->sleeps[m_state->seen++];
  }
  void set(std::int64_t now) {
    std::lock_guard lock(m_state->mutex);
    m_state->now = now;
    m_state->changed.notify_all();
  }

private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t now = 0;
    std::vector<std::int64_t> sleeps;
    std::size_t seen = 0;
    bool released = false;
  };
  std::shared_ptr<State> m_state;
};

std::shared_ptr<host::ShellHooks> recording_hooks(const std::shared_ptr<ShellRecord>& record) {
  auto hooks = std::make_shared<host::ShellHooks>();
  hooks->set_recording = [record](const host::RecordingStatus& status) {
    record->note("recording " + std::to_string(status.rewind_on) + " " +
                 std::to_string(status.buffered_ms));
  };
  hooks->indicator_window = [record] { return record->pill; };
  hooks->set_drawing = [record](const std::optional<nlohmann::json>& drawing) {
    record->note("drawing " + (drawing ? drawing->dump() : std::string{"-"}));
  };
  hooks->guests_rev = [] { return std::uint64_t{7}; };
  hooks->hosting_enabled = [record] { return record->hosting; };
  hooks->hosting_rev = [] { return std::uint64_t{4}; };
  hooks->store_engine_status = [record](const nlohmann::json& guests, std::uint64_t rev,
                                        bool hosting, std::uint64_t hosting_rev) {
    record->hosting = hosting;
    record->note("status " + std::to_string(rev) + " " + std::to_string(hosting_rev) + " " +
                 (hosting ? "hosting" : "off") + " " +
                 std::to_string(guests.value("guests", nlohmann::json::array()).size()));
  };
  hooks->platform = [record] { return record->platform; };
  hooks->set_platform = [record](const std::string& platform) {
    record->platform = platform;
    record->note("platform " + platform);
  };
  hooks->computer_name = [record] { return record->computer; };
  hooks->set_computer_name = [record](const std::optional<std::string>& name) {
    record->computer = name;
    record->note("computer " + name.value_or("-"));
  };
  hooks->presence_age_s = [record] { return record->presence_age; };
  hooks->link_info = [record] { return record->link; };
  hooks->set_link_info = [record](const host::LinkInfo& link) {
    record->link = link;
    record->note("link " + link.state + " " + link.engine_cloud_id.value_or("-"));
  };
  hooks->enroll_this_pc = [record] {
    record->note("enrol");
    std::lock_guard lock(record->mutex);
    return std::exchange(record->enrolled, host::EnrollResult{});
  };
  hooks->report_presence = [record](bool force) {
    record->note(force ? "presence forced" : "presence");
  };
  hooks->unclaimed_device_key = [record] { return record->unclaimed_key; };
  hooks->claim_nonce = [record] {
    record->note("challenge");
    return record->nonce;
  };
  hooks->claim_computer = [record](const std::string& computer, const std::string& nonce,
                                   const std::string& signature) {
    record->note("claim " + computer + " " + nonce + " " + signature);
  };
  hooks->push_state = [record] { record->note("push"); };
  hooks->want_shortcuts = [record](bool wanted) {
    record->note(std::string{"shortcuts "} + (wanted ? "on" : "off"));
  };
  return hooks;
}

TEST_F(EngineCheckTest, TheDeviceClaimPostsWhatTheEngineAttested) {
  shelltest::ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  setenv("HOME", m_home.path().c_str(), 1);
  webshell::Builder builder;
  const auto app = shell.build(builder);
  app.manage(std::make_shared<core::AppState>());
  app.manage(std::make_shared<host::EngineStatus>());
  const auto record = std::make_shared<ShellRecord>();
  record->platform = "macos";
  record->computer = "Studio";
  app.manage(recording_hooks(record));
  install();
  auto attesting = info();
  attesting["features"] = {"app_lease", "link_attest_device"};
  const auto attested = nlohmann::json{{"computer", "c-1"}, {"signature", "sig-1"}}.dump();
  const auto answers = [&](const nlohmann::json& engine_info, const std::string& attestation) {
    return nlohmann::json{{"/api/app/info", {200, engine_info.dump()}},
                          {"/api/tallowfen/guests", {200, R"({"instance_id":"first","hosting":true,"guests":[]})"}},
                          {"/api/tallowfen/link", {200, R"({"state":"linked","host":"h-1"})"}},
                          {"POST /api/tallowfen/link/attest-device", {200, attestation}}};
  };
  const auto posts = [&] {
    std::ifstream in(m_dir.path() / "posts.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("/api/tallowfen/link/attest-device", 0) == 0) {
        lines.push_back(line);
      }
    }
    fs::remove(m_dir.path() / "posts.log");
    return lines;
  };
  const auto link_poll = [](std::vector<std::string> claim) {
    std::vector<std::string> out{"recording 0 0", "status 7 4 hosting 0", "link linked h-1"};
    out.insert(out.end(), claim.begin(), claim.end());
    out.insert(out.end(), {"presence", "push"});
    return out;
  };
  struct case_t {
    std::string what;
    nlohmann::json engine_info;
    std::optional<std::string> key;
    std::optional<std::string> nonce;
    std::string attestation;
    std::vector<std::string> notes;
    std::size_t attest_posts;
  };
  const std::vector<case_t> cases{
      {"claimed", attesting, "pk-1", "n-1", attested, {"challenge", "claim c-1 n-1 sig-1"}, 1},
      {"nothing to claim", attesting, std::nullopt, "n-1", attested, {}, 0},
      {"no challenge", attesting, "pk-1", std::nullopt, attested, {"challenge"}, 0},
      {"no signature", attesting, "pk-1", "n-1", R"({"computer":"c-1"})", {"challenge"}, 1},
      {"an empty attestation", attesting, "pk-1", "n-1", "", {"challenge"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer(answers(c.engine_info, c.attestation));
    host::Supervisor supervisor(app, false);
    record->unclaimed_key = c.key;
    record->nonce = c.nonce;
    record->presence_age.reset();
    run_tick(supervisor);
    auto notes = record->take();
    // The guard's shortcuts come after the shell's part of the tick.
    if (!notes.empty() && notes.back().rfind("shortcuts", 0) == 0) {
      notes.pop_back();
    }
    EXPECT_EQ(notes, link_poll(c.notes));
    const auto sent = posts();
    ASSERT_EQ(sent.size(), c.attest_posts);
    if (!sent.empty()) {
      const auto body = nlohmann::json::parse(sent[0].substr(sent[0].find(' ') + 1));
      EXPECT_EQ(body, (nlohmann::json{{"device_key", "pk-1"}, {"nonce", "n-1"}}));
    }
  }

  // Presence reported lately: no link poll, so no claim either.
  answer(answers(attesting, attested));
  host::Supervisor supervisor(app, false);
  record->presence_age.reset();
  record->unclaimed_key.reset();
  run_tick(supervisor);
  record->take();
  record->unclaimed_key = "pk-1";
  record->nonce = "n-1";
  record->presence_age = 10;
  run_tick(supervisor);
  const auto quiet = record->take();
  EXPECT_EQ(std::count(quiet.begin(), quiet.end(), "challenge"), 0);
  EXPECT_TRUE(posts().empty());
}

TEST(SupervisorShell, LinkRepliesKeepOrClearTheHostId) {
  const host::LinkInfo before{"linked", "h-old", true};
  const struct {
    const char* reply;
    bool update_feature;
    host::LinkInfo after;
  } cases[] = {
      {R"({"state":"linked","host":"h-1","update_required":true})", true, {"linked", "h-1", true}},
      {R"({"state":"linked","host":"h-1","update_required":true})", false, {"linked", "h-1", false}},
      {R"({"state":"pending","host":""})", false, {"pending", "h-old", false}},
      {R"({"host":"h-2"})", false, {"", "h-2", false}},
      {R"({"state":"disabled"})", false, {"disabled", std::nullopt, false}},
      {R"({"state":"rejected"})", false, {"rejected", std::nullopt, false}},
      {R"({"state":"not_enrolled","update_required":"yes"})", true, {"not_enrolled", std::nullopt, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::read_link_reply(nlohmann::json::parse(c.reply), before, c.update_feature),
              c.after)
        << c.reply;
  }
}

TEST_F(EngineCheckTest, SupervisorTellsTheShellAndReportsPresence) {
  shelltest::ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  setenv("HOME", m_home.path().c_str(), 1);
  webshell::Builder builder;
  const auto app = shell.build(builder);
  app.manage(std::make_shared<core::AppState>());
  app.manage(std::make_shared<host::EngineStatus>());
  const auto record = std::make_shared<ShellRecord>();
  const std::int64_t start = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  GatedWallClock wall(start);
  // A device waits for its claim, but this engine cannot attest it: nobody is asked.
  record->unclaimed_key = "pk-1";
  record->nonce = "n-1";
  const auto hooks = recording_hooks(record);
  hooks->retry_clock = wall.clock();
  app.manage(hooks);

  install();
  auto with_name = info();
  with_name["pc_name"] = "Studio";
  const auto guests = [](bool hosting) {
    return nlohmann::json{{"instance_id", "first"},
                          {"hosting", hosting},
                          {"guests", {{{"id", "g1"}, {"name", "Wren"}, {"state", "admitted"}}}}};
  };
  answer({{"/api/app/info", {200, with_name.dump()}},
          {"/api/tallowfen/guests", {200, guests(true).dump()}},
          {"/api/config", {200, R"({"status":true,"platform":"macos","version":"1"})"}},
          {"/api/tallowfen/rewind", {200, R"({"recording":true,"oldest_ms":1500})"}},
          {"/api/tallowfen/coach", {200, R"({"strokes":[]})"}},
          {"/api/tallowfen/link", {200, R"({"state":"linked","host":"h-1"})"}}});
  host::Supervisor supervisor(app, false);
  run_tick(supervisor);
  EXPECT_EQ(record->take(),
            (std::vector<std::string>{"recording 1 1500", "status 7 4 hosting 1", "platform macos",
                                      "computer Studio", "link linked h-1", "presence", "push",
                                      "shortcuts on"}));

  // Known platform and name, presence reported lately, hosting unchanged: no link poll. The
  // pill's window is open: its drawing is asked for.
  record->presence_age = 10;
  record->pill = true;
  run_tick(supervisor);
  EXPECT_EQ(record->take(),
            (std::vector<std::string>{"recording 1 1500", R"(drawing {"strokes":[]})",
                                      "status 7 4 hosting 1", "presence", "push", "shortcuts on"}));

  // Hosting switched off: the link is asked at once; without guests no shortcuts are wanted.
  answer({{"/api/app/info", {200, with_name.dump()}},
          {"/api/tallowfen/guests",
           {200, R"({"instance_id":"first","hosting":false,"guests":[]})"}},
          {"/api/tallowfen/link", {200, R"({"state":"not_enrolled"})"}}});
  // The cloud's cooling-off has already passed: the retry comes five seconds later, after
  // this tick has ended, and is seen on its own.
  record->enrolled = {true, start - 60};
  run_tick(supervisor);
  EXPECT_EQ(record->take(),
            (std::vector<std::string>{"recording 0 0", "drawing -", "status 7 4 off 0",
                                      "link not_enrolled -", "enrol", "presence", "push",
                                      "shortcuts off"}));
  const auto wake = wall.next_sleep(20s);
  ASSERT_TRUE(wake);
  EXPECT_EQ(*wake, start + 5);
  EXPECT_EQ(record->take(), std::vector<std::string>{});
  wall.set(*wake);
  std::vector<std::string> later;
  for (int i = 0; i < 400 && later.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    later = record->take();
  }
  EXPECT_EQ(later, std::vector<std::string>{"enrol"});
  // Presence due again after four minutes; the refusal is not new, so no second enrolment.
  record->presence_age = 240;
  record->pill = false;
  run_tick(supervisor);
  EXPECT_EQ(record->take(),
            (std::vector<std::string>{"recording 0 0", "status 7 4 off 0", "link not_enrolled -",
                                      "presence", "push", "shortcuts off"}));

  // The engine child of this computer exited: the page is told once more, after the tick.
  test::temp_dir_t bundle;
  const auto contents = bundle.path() / "Kestrove.app" / "Contents";
  fs::create_directories(machost::engine_executable(contents).parent_path());
  std::ofstream(machost::engine_executable(contents)) << "#!/bin/sh\nexit 3\n";
  fs::permissions(machost::engine_executable(contents), fs::perms::owner_all);
  const auto mac = std::make_shared<machost::MacHost>(contents);
  app.manage(mac);
  ASSERT_FALSE(machost::set_hosting(*mac, true));
  std::this_thread::sleep_for(500ms);
  record->presence_age = 10;
  run_tick(supervisor);
  EXPECT_EQ(record->take(),
            (std::vector<std::string>{"recording 0 0", "status 7 4 off 0", "presence", "push",
                                      "shortcuts off", "push"}));
  machost::set_hosting(*mac, false);

  // The engine renamed this computer and restarted: the next link's name is the shell's.
  auto renamed = info();
  renamed["pc_name"] = "Loft";
  renamed["instance_id"] = "second";
  answer({{"/api/app/info", {200, renamed.dump()}},
          {"/api/tallowfen/guests",
           {200, R"({"instance_id":"second","hosting":false,"guests":[]})"}}});
  run_tick(supervisor); // the new instance ends the old link
  EXPECT_EQ(record->computer, "Studio");
  run_tick(supervisor);
  EXPECT_EQ(record->computer, "Loft");
  const auto relinked = record->take();
  EXPECT_EQ(std::count(relinked.begin(), relinked.end(), "computer Loft"), 1) << relinked.size();
  // A link that gives no name keeps the one known.
  auto unnamed = info();
  unnamed.erase("pc_name");
  unnamed["instance_id"] = "third";
  answer({{"/api/app/info", {200, unnamed.dump()}},
          {"/api/tallowfen/guests",
           {200, R"({"instance_id":"third","hosting":false,"guests":[]})"}}});
  run_tick(supervisor);
  run_tick(supervisor);
  EXPECT_EQ(record->computer, "Loft");
  record->take();

  // No engine: the state is still pushed, and nothing else is asked.
  m_process.reset();
  run_tick(supervisor);
  run_tick(supervisor);
  EXPECT_EQ(record->take(), (std::vector<std::string>{"push", "push"}));
}

TEST(EngineCheck, OurEngineIsReadyWithItsVersionPortAndInstance) {
  EnvironmentGuard environment;
  test::engine_host_t engine(TF_ENGINE_PATH);
  ASSERT_TRUE(engine.start()) << engine.output();
  // The app finds the engine through the engine's own home folder.
  setenv("HOME", engine.home().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (engine.home() / "elsewhere").c_str(), 1);
  // Its base port is on its command line here, so the app is told the administration port.
  setenv("TALLOWFEN_ADMIN_PORT", std::to_string(engine.local_api_port()).c_str(), 1);
  core::AppState app;
  const auto state = host::check_engine(app);
  ASSERT_TRUE(std::holds_alternative<host::Ready>(state)) << host::describe(state);
  const auto& ready = std::get<host::Ready>(state);
  EXPECT_EQ(ready.admin_port, engine.local_api_port());
  EXPECT_FALSE(ready.version.empty());
  ASSERT_TRUE(ready.instance_id);
  EXPECT_EQ(ready.instance_id->size(), 36u);
  // The app's own token reaches the engine's live routes: the guest poll is answered.
  auto guests = app.engine()->request("GET", "/api/tallowfen/guests");
  const auto* error = std::get_if<engine::EngineError>(&guests);
  EXPECT_EQ(error, nullptr) << (error ? error->message : std::string{});
}

TEST(EngineCheck, SupervisorFollowsOurEngineThroughAStopAndARestart) {
  EnvironmentGuard environment;
  shelltest::ShellFixture shell;
  ASSERT_TRUE(shell.ok());
  test::engine_host_t engine(TF_ENGINE_PATH);
  ASSERT_TRUE(engine.start()) << engine.output();
  setenv("HOME", engine.home().c_str(), 1);
  setenv("TALLOWFEN_ADMIN_PORT", std::to_string(engine.local_api_port()).c_str(), 1);
  webshell::Builder builder;
  const auto app = shell.build(builder);
  const auto state = std::make_shared<core::AppState>();
  app.manage(state);
  app.manage(std::make_shared<host::EngineStatus>());
  app.manage(std::make_shared<host::TickSummaries>());
  const auto port = static_cast<std::uint16_t>(engine.local_api_port());
  const auto ready_instance = [&]() -> std::string {
    const auto now = app.state<host::EngineStatus>()->get();
    const auto* ready = std::get_if<host::Ready>(&now);
    return ready && ready->admin_port == port && ready->instance_id ? *ready->instance_id : "";
  };

  host::Supervisor supervisor(app, false);
  run_tick(supervisor);
  const std::string first = ready_instance();
  ASSERT_FALSE(first.empty()) << host::describe(app.state<host::EngineStatus>()->get());
  // Its guest poll is not served yet: the link stays, with nobody connected.
  run_tick(supervisor);
  EXPECT_EQ(ready_instance(), first);
  EXPECT_TRUE(app.state<host::TickSummaries>()->get().ready);

  ASSERT_TRUE(engine.stop());
  run_tick(supervisor);
  EXPECT_EQ(app.state<host::EngineStatus>()->get(), host::EngineState{host::Checking{}});
  run_tick(supervisor);
  EXPECT_EQ(app.state<host::EngineStatus>()->get(), host::EngineState{host::NotRunning{port}});

  ASSERT_TRUE(engine.start()) << engine.output();
  run_tick(supervisor);
  const std::string second = ready_instance();
  EXPECT_FALSE(second.empty()) << host::describe(app.state<host::EngineStatus>()->get());
  EXPECT_NE(second, first);
}

} // namespace
