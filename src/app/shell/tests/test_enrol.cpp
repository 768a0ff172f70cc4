// Enrolling this computer against a stand-in engine and a scripted cloud: which link states
// enrol, the computer's name, the cooling-off answers and their retry on a test clock, the
// account changing under an attempt, and one attempt at a time. Then the report on quit: the
// cloud told "not hosting" within its limit, and the engine child stopped after it.

#include "shell/enrol.h"
#include "shell/run_events.h"

#include "cloud_app_fixture.h"
#include "host/enroll_retry.h"
#include "host/shell_hooks.h"
#include "host/tray.h"
#include "machost/machost.h"

#include <signal.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using cloudtest::ok;
using cloudtest::refused;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string enroll_code_key = "POST /computers/enroll-code";
const std::string link_get = "GET /api/tallowfen/link ";

// A gate the scripted cloud's answer waits at until the test opens it.
class Gate {
public:
  void wait() {
    std::unique_lock lock(m_mutex);
    m_entered += 1;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
  }
  bool entered(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_entered >= count; });
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_entered = 0;
  bool m_open = false;
};

// A wall clock that jumps to each time slept until, noting it.
struct TestClock {
  std::int64_t now = 1000;
  std::vector<std::int64_t> slept;
  host::WallClock clock() {
    return {[this] { return now; },
            [this](std::int64_t at) {
              slept.push_back(at);
              now = std::max(now, at);
            }};
  }
};

class Enrolment : public shelltest::CloudApp {
protected:
  void SetUp() override {
    CloudApp::SetUp();
    start_engine();
    engine_link("not_enrolled");
    m_shell->set_computer_name("Studio");
  }
  void engine_link(const std::string& reply, int enroll_status = 200,
                   const std::string& enroll_reply = R"({"status":true})") {
    answer({{"GET /api/tallowfen/link",
             {200, reply.front() == '{' ? reply : json{{"state", reply}}.dump()}},
            {"POST /api/tallowfen/link/enroll", {enroll_status, enroll_reply}}});
  }
  host::EnrollResult enroll() { return shell::enroll_this_pc(m_app); }
};

TEST_F(Enrolment, OnlyARefusedOrUnenrolledLinkAsksTheCloudAndHandsTheCodeToTheEngine) {
  const struct {
    std::string link; // a state, or a whole reply
    bool enrols;
  } cases[] = {
      {"rejected", true},        {"not_enrolled", true},       {"disabled", false},
      {"linked", false},         {"pending", false},           {"Rejected", false},
      {R"({"state":7})", false}, {R"({"host":"h-1"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    m_scripted.clear();
    m_scripted.script(enroll_code_key, ok({{"code", "c-41"}}));
    m_scripted.script("GET /computers", ok({{"computers", json::array()}}));
    engine_link(c.link);
    m_shell->set_enroll_wait_until(1500);
    EXPECT_EQ(enroll(), host::EnrollResult{});
    if (!c.enrols) {
      EXPECT_TRUE(m_scripted.calls().empty());
      EXPECT_EQ(take_requests(), std::vector<std::string>{link_get});
      EXPECT_EQ(m_shell->enroll_wait_until(), 1500u);
      continue;
    }
    const auto asked = m_scripted.calls_to(enroll_code_key);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].body, (json{{"name", "Studio"}}));
    EXPECT_EQ(asked[0].action, "enroll-computer");
    EXPECT_EQ(m_scripted.keys(), (std::vector<std::string>{enroll_code_key, "GET /computers"}));
    EXPECT_EQ(
        take_requests(),
        (std::vector<std::string>{link_get, R"(POST /api/tallowfen/link/enroll {"code":"c-41"})"}));
    EXPECT_EQ(m_shell->enroll_wait_until(), std::nullopt);
    EXPECT_FALSE(m_shell->enrolling);
  }
  EXPECT_TRUE(test::contains(log_text(), "[INFO] cloud: enrolled this PC as Studio"));

  // A refused link reply or none at all: nothing either.
  answer({{"GET /api/tallowfen/link", {500, R"({"error":"busy"})"}}});
  m_scripted.clear();
  EXPECT_EQ(enroll(), host::EnrollResult{});
  EXPECT_TRUE(m_scripted.calls().empty());
}

TEST_F(Enrolment, AComputerWithoutANameIsMyPC) {
  for (const auto& name : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    m_scripted.clear();
    m_shell->set_computer_name(name);
    m_scripted.script(enroll_code_key, ok({{"code", "c-1"}}));
    enroll();
    const auto asked = m_scripted.calls_to(enroll_code_key);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].body, (json{{"name", "My PC"}}));
  }
  EXPECT_TRUE(test::contains(log_text(), "cloud: enrolled this PC as My PC"));
}

TEST_F(Enrolment, TheCoolingOffSetsAWaitOnceAndOtherFailuresAreOnlyLogged) {
  const auto too_new = [](json until) {
    json extra = json::object();
    if (!until.is_discarded()) {
      extra["until"] = until;
    }
    return refused(403, "device_too_new", "This device is too new.", extra);
  };
  const json none(json::value_t::discarded);
  const struct {
    const char* name;
    cloudtest::Answer answer;
    host::EnrollResult result;
    std::optional<std::uint64_t> wait; // after, from none before
    std::string logged;
  } cases[] = {
      {"cooling-off",
       too_new(1800000000),
       {true, 1800000000},
       1800000000,
       "[INFO] cloud: this device is new; this PC joins the account at 1800000000"},
      {"zero",
       too_new(0),
       {true, 0},
       0,
       "[INFO] cloud: this device is new; this PC joins the account at 0"},
      {"no until",
       too_new(none),
       {},
       std::nullopt,
       "[WARN] cloud: could not enroll this PC: This device is too new."},
      {"negative",
       too_new(-5),
       {},
       std::nullopt,
       "[WARN] cloud: could not enroll this PC: This device is too new."},
      {"text",
       too_new("1800000000"),
       {},
       std::nullopt,
       "[WARN] cloud: could not enroll this PC: This device is too new."},
      {"fraction",
       too_new(1.5),
       {},
       std::nullopt,
       "[WARN] cloud: could not enroll this PC: This device is too new."},
      {"other refusal",
       refused(403, "step_up_failed", "The proof was refused."),
       {},
       std::nullopt,
       "[WARN] cloud: could not enroll this PC: The proof was refused."},
      {"offline",
       cloudtest::error("offline", "Can't reach the cloud."),
       {},
       std::nullopt,
       "[WARN] cloud: could not enroll this PC: Can't reach the cloud."},
      {"no code",
       ok(json::object()),
       {},
       std::nullopt,
       "[WARN] cloud: could not enroll this PC: The cloud sent no enroll code."},
      {"code not text",
       ok({{"code", 41}}),
       {},
       std::nullopt,
       "[WARN] cloud: could not enroll this PC: The cloud sent no enroll code."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_scripted.clear();
    m_shell->set_enroll_wait_until(std::nullopt);
    m_scripted.script(enroll_code_key, c.answer);
    EXPECT_EQ(enroll(), c.result);
    EXPECT_EQ(m_shell->enroll_wait_until(), c.wait);
    EXPECT_TRUE(test::contains(take_log(), "[tallowfen_app_lib::shell]" + c.logged));
    // The engine got no code.
    EXPECT_EQ(take_requests(), std::vector<std::string>{link_get});
    EXPECT_FALSE(m_shell->enrolling);
  }

  // The same time again is no new wait; another time is.
  m_scripted.clear();
  m_scripted.script(enroll_code_key, too_new(1800000000));
  m_shell->set_enroll_wait_until(1800000000);
  EXPECT_EQ(enroll(), (host::EnrollResult{false, 1800000000}));
  m_scripted.clear();
  m_scripted.script(enroll_code_key, too_new(1800000100));
  EXPECT_EQ(enroll(), (host::EnrollResult{true, 1800000100}));
  EXPECT_EQ(m_shell->enroll_wait_until(), 1800000100u);

  // The engine refusing the code: logged, the wait kept.
  take_requests();
  m_scripted.clear();
  m_scripted.script(enroll_code_key, ok({{"code", "c-2"}}));
  engine_link("rejected", 400, R"({"status":false,"error":"the code has expired"})");
  EXPECT_EQ(enroll(), host::EnrollResult{});
  EXPECT_EQ(m_shell->enroll_wait_until(), 1800000100u);
  EXPECT_TRUE(
      test::contains(take_log(), "[WARN] cloud: could not enroll this PC: the code has expired"));
  EXPECT_TRUE(m_scripted.calls_to("GET /computers").empty());
}

TEST_F(Enrolment, AnAccountChangeDuringTheAttemptDropsTheCodeAndTheWait) {
  const struct {
    const char* name;
    std::optional<std::string> after;
  } cases[] = {{"signed out", std::nullopt}, {"another account", "731005"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in("482193");
    m_scripted.clear();
    m_scripted.script(enroll_code_key, ok({{"code", "c-9"}}));
    m_scripted.before_answer([this, after = c.after](const cloud::Request& request) {
      if (request.path == "/computers/enroll-code") {
        sign_in(after);
      }
    });
    m_shell->set_enroll_wait_until(1700000000);
    EXPECT_EQ(enroll(), host::EnrollResult{});
    EXPECT_EQ(m_shell->enroll_wait_until(), std::nullopt);
    EXPECT_EQ(take_requests(), std::vector<std::string>{link_get});
    EXPECT_FALSE(m_shell->enrolling);
  }

  // Signed out from the start: the wait goes, and neither the engine nor the cloud is asked.
  m_scripted.before_answer(nullptr);
  m_scripted.clear();
  sign_in(std::nullopt);
  m_shell->set_enroll_wait_until(1700000000);
  EXPECT_EQ(enroll(), host::EnrollResult{});
  EXPECT_EQ(m_shell->enroll_wait_until(), std::nullopt);
  EXPECT_TRUE(m_scripted.calls().empty());
  EXPECT_TRUE(take_requests().empty());
}

TEST_F(Enrolment, ThreeStartersAtOnceMakeOneEnrolment) {
  Gate gate;
  m_scripted.script(enroll_code_key, ok({{"code", "c-3"}}));
  m_scripted.before_answer([&gate](const cloud::Request& request) {
    if (request.path == "/computers/enroll-code") {
      gate.wait();
    }
  });
  const auto hooks = m_app.state<host::ShellHooks>();
  ASSERT_TRUE(hooks && hooks->enroll_this_pc);
  TestClock clock;
  // The engine supervisor's hook, the event stream's direct call, and a retry that is due.
  std::vector<std::future<void>> starters;
  starters.push_back(std::async(std::launch::async, [&] { hooks->enroll_this_pc(); }));
  starters.push_back(std::async(std::launch::async, [&] { shell::enroll_this_pc(m_app); }));
  starters.push_back(std::async(
      std::launch::async, [&] { host::enroll_retry(hooks->enroll_this_pc, 900, clock.clock()); }));
  ASSERT_TRUE(gate.entered(1, 60s));
  // Two of them find the attempt under way and end without asking the cloud.
  const auto finished = [&] {
    int count = 0;
    for (auto& starter : starters) {
      count += starter.wait_for(0s) == std::future_status::ready ? 1 : 0;
    }
    return count;
  };
  for (int i = 0; i < 1200 && finished() < 2; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(finished(), 2);
  gate.open();
  for (auto& starter : starters) {
    starter.get();
  }
  EXPECT_EQ(m_scripted.calls_to(enroll_code_key).size(), 1u);
  const auto requests = take_requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), link_get), 3);
  EXPECT_EQ(std::count(requests.begin(), requests.end(),
                       R"(POST /api/tallowfen/link/enroll {"code":"c-3"})"),
            1);
  EXPECT_FALSE(m_shell->enrolling);
}

TEST_F(Enrolment, TheRetryComesFiveSecondsAfterTheWaitWhileTheCloudNamesNewOnes) {
  const auto too_new = [](std::int64_t until) {
    return refused(403, "device_too_new", "This device is too new.", {{"until", until}});
  };
  const struct {
    const char* name;
    std::int64_t now;
    std::vector<cloudtest::Answer> answers; // the first starts the retry
    std::vector<std::int64_t> slept;
    bool enrolled;
  } cases[] = {
      {"then enrolled", 1000, {too_new(1100), ok({{"code", "c-5"}})}, {1105}, true},
      {"a later wait",
       1000,
       {too_new(1100), too_new(1200), ok({{"code", "c-5"}})},
       {1105, 1205},
       true},
      {"the same wait", 1000, {too_new(1100), too_new(1100)}, {1105}, false},
      {"already passed", 5000, {too_new(1100), ok({{"code", "c-5"}})}, {5005}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_scripted.clear();
    m_shell->set_enroll_wait_until(std::nullopt);
    for (const auto& answer : c.answers) {
      m_scripted.script(enroll_code_key, answer);
    }
    const auto first = enroll();
    ASSERT_TRUE(first.new_wait);
    TestClock clock;
    clock.now = c.now;
    host::enroll_retry([this] { return enroll(); }, first.until, clock.clock());
    EXPECT_EQ(clock.slept, c.slept);
    EXPECT_EQ(m_scripted.calls_to(enroll_code_key).size(), c.answers.size());
    const auto requests = take_requests();
    EXPECT_EQ(requests.back() == R"(POST /api/tallowfen/link/enroll {"code":"c-5"})", c.enrolled);
    EXPECT_EQ(m_shell->enroll_wait_until().has_value(), !c.enrolled);
  }
}

// The report on quit, with an engine child of this computer that must be stopped after it.
class QuitReport : public shelltest::CloudApp {
protected:
  void SetUp() override {
    CloudApp::SetUp();
    const auto contents = m_dir.path() / "Kestrove.app" / "Contents";
    program(machost::engine_executable(contents), "#!/bin/sh\nexec sleep 60\n");
    machost::Tools tools;
    tools.plutil = m_dir.path() / "plutil";
    tools.sw_vers = m_dir.path() / "sw_vers";
    tools.launchctl = m_dir.path() / "launchctl";
    program(tools.plutil, "#!/bin/sh\nexit 1\n");
    program(tools.sw_vers, "#!/bin/sh\necho 15\n");
    program(tools.launchctl, "#!/bin/sh\nexit 1\n");
    m_mac = std::make_shared<machost::MacHost>(contents, tools);
    m_app.manage(m_mac);
    m_shell->set_link_info({"linked", "pc 7/a", false});
  }
  static void program(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
  }
  // Starts the engine child; its process id.
  pid_t start_child() {
    EXPECT_EQ(machost::set_hosting(*m_mac, true), std::nullopt);
    std::lock_guard lock(m_mac->lock());
    return m_mac->state().child ? m_mac->state().child->pid : -1;
  }
  bool child_held() {
    std::lock_guard lock(m_mac->lock());
    return m_mac->state().child.has_value();
  }
  void quit() {
    webshell::RunEvent exit;
    exit.kind = webshell::RunEventKind::exit;
    shell::on_run_event(m_app, exit);
  }

  std::shared_ptr<machost::MacHost> m_mac;
};

const std::string quit_key = "PUT /computers/pc%207%2Fa/presence";

bool stopped(pid_t pid) {
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

TEST_F(QuitReport, ACloudThatNeverAnswersHoldsTheExitAtMostTwoSecondsThenTheEngineStops) {
  // The transport outlives the test on the worker that waits in it: it owns what it uses.
  struct Held {
    Gate gate;
    std::mutex mutex;
    std::vector<cloud::Request> requests;
    std::atomic<bool> child_during_report{false};
  };
  const auto held = std::make_shared<Held>();
  m_cloud->set_transport([held, mac = m_mac](const cloud::Request& request)
                             -> std::variant<cloud::Reply, cloud::CloudError> {
    {
      std::lock_guard lock(held->mutex);
      held->requests.push_back(request);
    }
    {
      std::lock_guard lock(mac->lock());
      held->child_during_report = mac->state().child.has_value();
    }
    held->gate.wait();
    return cloud::Reply{204, ""};
  });
  const auto pid = start_child();
  ASSERT_GT(pid, 0);
  quit(); // returns although the cloud has not answered
  EXPECT_TRUE(held->gate.entered(1, 0s));
  EXPECT_TRUE(held->child_during_report);
  EXPECT_FALSE(child_held());
  EXPECT_TRUE(stopped(pid));
  EXPECT_TRUE(test::contains(
      log_text(),
      "[tallowfen_app_lib::shell][WARN] cloud: reporting not hosting on quit timed out"));
  {
    std::lock_guard lock(held->mutex);
    ASSERT_EQ(held->requests.size(), 1u);
    const auto& sent = held->requests[0];
    EXPECT_EQ(sent.method + " " + sent.path, quit_key);
    EXPECT_EQ(json::parse(sent.body_json.value_or("")),
              (json{{"hosting", false}, {"game", nullptr}}));
    EXPECT_TRUE(sent.session);
  }
  held->gate.open();
}

TEST_F(QuitReport, TheCloudIsToldOnlyWhatItDoesNotKnowAndTheEngineStopsInAnyCase) {
  const auto now = std::chrono::steady_clock::now();
  const struct {
    const char* name;
    std::optional<shell::PresenceReport> last;
    std::optional<std::string> id;
    bool signed_in;
    cloudtest::Answer answer;
    std::string logged; // empty: nothing sent
  } cases[] = {
      {"no report yet", std::nullopt, "pc 7/a", true, ok(),
       "[INFO] cloud: reported not hosting on quit"},
      {"refused", std::nullopt, "pc 7/a", true, refused(401, "session_expired", "Sign in again."),
       "[WARN] cloud: could not report not hosting on quit: Sign in again."},
      {"not enrolled", std::nullopt, std::nullopt, true, ok(), ""},
      {"signed out", std::nullopt, "pc 7/a", false, ok(), ""},
      // Each of these leaves its report behind for the next.
      {"said hosting", shell::PresenceReport{true, now}, "pc 7/a", true, ok(),
       "[INFO] cloud: reported not hosting on quit"},
      {"said not hosting", shell::PresenceReport{false, now}, "pc 7/a", true, ok(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_scripted.clear();
    m_scripted.script(quit_key, c.answer);
    if (c.last) {
      m_shell->set_presence_report(*c.last);
    }
    m_shell->set_link_info({"linked", c.id, false});
    sign_in(c.signed_in ? std::optional<std::string>{"482193"} : std::nullopt);
    const auto pid = start_child();
    quit();
    EXPECT_TRUE(stopped(pid));
    EXPECT_EQ(m_scripted.keys(),
              c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{quit_key});
    const auto logged = take_log();
    EXPECT_EQ(test::contains(logged, "on quit"), !c.logged.empty());
    EXPECT_TRUE(test::contains(logged, c.logged));
  }
}

TEST_F(QuitReport, AnExitRequestWithoutACodeKeepsTheAppRunning) {
  // The tray icon is what the app is reached by once its last window has closed.
  m_app.manage(std::make_shared<host::Tray>());
  const auto pid = start_child();
  webshell::RunEvent last_window;
  last_window.kind = webshell::RunEventKind::exit_requested;
  shell::on_run_event(m_app, last_window);
  EXPECT_TRUE(last_window.exit_prevented());
  EXPECT_TRUE(child_held());
  EXPECT_FALSE(stopped(pid));
  EXPECT_TRUE(m_scripted.calls().empty());
  quit();
}

// No tray icon could be shown: the last window closing is the only way out, and it quits as
// the tray's Quit would, the engine child stopped.
TEST_F(QuitReport, WithoutATrayAnExitRequestWithoutACodeQuitsAndStopsTheEngine) {
  const auto pid = start_child();
  webshell::RunEvent last_window;
  last_window.kind = webshell::RunEventKind::exit_requested;
  shell::on_run_event(m_app, last_window);
  EXPECT_FALSE(last_window.exit_prevented());
  EXPECT_TRUE(child_held());
  // What the event loop does next for an exit that went ahead.
  quit();
  EXPECT_FALSE(child_held());
  EXPECT_TRUE(stopped(pid));
}

} // namespace
