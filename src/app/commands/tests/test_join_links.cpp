// Join links against real HTTPS hosts on loopback, through the page bridge under Xvfb: a host
// whose certificate comes from a test authority that the system trust is pointed at
// (SSL_CERT_FILE, never the machine's own store), self-signed hosts new, known and changed,
// the plans and their confirmation, the log, and the join window a prepared link opens.

#include "commands/commands.h"
#include "commands/join_links.h"

#include "child_process.h"
#include "core/app_state.h"
#include "core/files.h"
#include "core/protocols.h"
#include "https_peer.h"
#include "logging/logging.h"
#include "session/record.h"
#include "session/window_events.h"
#include "shell/join_window.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "tls/tls.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string code = "Room-Code_0123456789abcdef";

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A test authority and "public.pem"/"public.key" signed by it for 127.0.0.1. The system trust
// reads only this authority: the trust store is read once per process, so this runs first.
class JoinLinks : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    authority = std::make_unique<test::temp_dir_t>();
    const auto dir = authority->path().string();
    std::filesystem::create_directories(authority->path() / "no-certs");
    std::ofstream(authority->path() / "ext.cnf")
        << "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
    const bool made =
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
            "-subj '/CN=Join Test Authority' -keyout '" + dir + "/ca.key' -out '" + dir +
            "/ca.pem'") &&
        run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
            "-subj /CN=127.0.0.1 -keyout '" + dir + "/public.key' -out '" + dir + "/public.csr'") &&
        run("openssl x509 -req -days 2 -in '" + dir + "/public.csr' -CA '" + dir + "/ca.pem' -CAkey '" +
            dir + "/ca.key' -CAcreateserial -extfile '" + dir + "/ext.cnf' -out '" + dir +
            "/public.pem'");
    ASSERT_TRUE(made);
    setenv("SSL_CERT_FILE", (authority->path() / "ca.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", (authority->path() / "no-certs").c_str(), 1);
  }
  static void TearDownTestSuite() { authority.reset(); }

  static std::unique_ptr<test::temp_dir_t> authority;
};
std::unique_ptr<test::temp_dir_t> JoinLinks::authority;

std::uint16_t refused_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

std::string colon_hex(const tls::Fingerprint& pin) {
  std::string text;
  for (const auto byte : pin) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%s%02X", text.empty() ? "" : ":", byte);
    text += pair;
  }
  return text;
}

// The app's log goes to "app.log" in `dir`, so a test can read what it wrote.
std::string log_to_file(const std::filesystem::path& dir) {
  logging::Settings settings;
  settings.to_stdout = false;
  settings.file_path = (dir / "app.log").string();
  return logging::configure(settings);
}

struct app_t {
  explicit app_t(const std::filesystem::path& dir) {
    fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
    webshell::Builder builder;
    builder.invoke_handler(commands::invoke_handler)
        .register_asynchronous_uri_scheme_protocol("tfjoin", core::handle_join_request)
        .on_window_event(session::on_window_event);
    app.emplace(fixture.build(builder));
    core::KnownHosts known;
    known.path = dir / "data" / "known_hosts.json";
    state = std::make_shared<core::AppState>(std::move(known));
    app->manage(state);
    app->manage(std::make_shared<shell::Shell>(shell::StoredPrefs{}, dir / "prefs.json"));
  }
  std::optional<webshell::Window> open(const std::string& label) { return fixture.open_page(label); }

  shelltest::ShellFixture fixture;
  std::optional<webshell::App> app;
  std::shared_ptr<core::AppState> state;
};

// Runs the calls in the page one after another; each answer, or "error: <text>".
json calls(const webshell::Window& window, const std::vector<json>& list) {
  const auto result = shelltest::eval(window, R"JS(
    const out = [];
    for (const [name, args] of )JS" + json(list).dump() + R"JS() {
      try { out.push(await window.__TALLOWFEN_IPC__.invoke(name, args)); }
      catch (e) { out.push('error: ' + e); }
    }
    return out;)JS");
  EXPECT_TRUE(result.json) << result.error.value_or("");
  return json::parse(result.json.value_or("[]"));
}

std::string invite(std::string_view host, std::uint16_t port) {
  return "https://" + std::string{host} + ":" + std::to_string(port) + "/view?from=chat#t=" + code;
}

TEST_F(JoinLinks, PrepareAndConfirmAgainstRealHosts) {
  test::temp_dir_t dir;
  std::filesystem::copy_file(authority->path() / "public.pem", dir.path() / "public.pem");
  std::filesystem::copy_file(authority->path() / "public.key", dir.path() / "public.key");
  apptest::https_peer_t trusted(dir.path(), "public");
  const auto pin = apptest::make_certificate(dir.path(), "own");
  apptest::https_peer_t own(dir.path(), "own");
  ASSERT_TRUE(trusted.ok() && own.ok());
  const auto public_pin =
      tls::pem_fingerprint(core::read_file(dir.path() / "public.pem").value_or(""));
  ASSERT_TRUE(public_pin);

  ASSERT_EQ(log_to_file(dir.path()), "");

  app_t app(dir.path());
  ASSERT_TRUE(app.fixture.ok());
  auto main = app.open("main");
  auto other = app.open("other");
  ASSERT_TRUE(main && other);
  const auto own_key = "127.0.0.1:" + std::to_string(own.port());
  const auto own_display = "127.0.0.1:" + std::to_string(own.port());
  const auto prepare = [](const std::string& link) {
    return json::array({"join_prepare", {{"link", link}}});
  };
  const auto confirm = [](const json& id, bool replace) {
    return json::array({"join_confirm", {{"id", id}, {"replaceIdentity", replace}}});
  };

  // Trusted by the system; the same host under a name its certificate doesn't carry is not.
  const auto first = calls(*main, {prepare("  " + invite("127.0.0.1", trusted.port()) + "\n"),
                                   prepare(invite("localhost", trusted.port())),
                                   prepare(invite("127.0.0.1", own.port()))});
  ASSERT_EQ(first.size(), 3u);
  const auto id = [](const json& answer) { return answer.value("id", std::string{"none"}); };
  EXPECT_EQ(first[0], json({{"id", id(first[0])},
                            {"host", "127.0.0.1:" + std::to_string(trusted.port())},
                            {"mode", "public"}, {"pin_state", nullptr}, {"fingerprint", nullptr}}));
  EXPECT_EQ(first[1], json({{"id", id(first[1])},
                            {"host", "localhost:" + std::to_string(trusted.port())},
                            {"mode", "pinned"}, {"pin_state", "new"},
                            {"fingerprint", colon_hex(*public_pin)}}));
  EXPECT_EQ(first[2], json({{"id", id(first[2])}, {"host", own_display}, {"mode", "pinned"},
                            {"pin_state", "new"}, {"fingerprint", colon_hex(pin)}}));
  EXPECT_EQ(colon_hex(pin).size(), 95u);
  // Ids come from one counter and never repeat.
  const std::set<std::string> ids{id(first[0]), id(first[1]), id(first[2])};
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(app.state->prepared_joins.get().size(), 3u);

  // Known, then changed (another certificate, or text that is no fingerprint).
  const auto remembered = [&](const std::string& sha256) {
    app.state->known_hosts.with([&](core::KnownHosts& known) { known.hosts[own_key] = {sha256, 1}; });
  };
  remembered(tls::to_hex(pin));
  const auto known = calls(*main, {prepare(invite("127.0.0.1", own.port()))});
  EXPECT_EQ(known[0]["pin_state"], "known");
  remembered(tls::to_hex(*public_pin));
  const auto changed = calls(*main, {prepare(invite("127.0.0.1", own.port()))});
  EXPECT_EQ(changed[0]["pin_state"], "changed");
  remembered("not a fingerprint");
  const auto unreadable = calls(*main, {prepare(invite("127.0.0.1", own.port()))});
  EXPECT_EQ(unreadable[0]["pin_state"], "changed");
  // The check never writes the known hosts.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "known_hosts.json"));

  // A session plays already: a confirmed plan reaches the play session, which refuses it.
  const auto sessions = std::make_shared<session::Sessions>();
  app.app->manage(sessions);
  session::StartRequest playing{};
  playing.computer_id = "c-1";
  playing.name = "Den";
  ASSERT_TRUE(sessions->begin(std::move(playing), false));
  const auto refused = refused_port();
  const auto answers = calls(
      *main, {prepare(""), prepare(std::string(4097, 'h')), prepare("https://[::1]:1/viewer"),
              prepare(invite("127.0.0.1", refused)), prepare(invite("bad_host..", 443)),
              confirm("never", false), confirm(id(changed[0]), false), confirm(id(changed[0]), true),
              confirm(id(unreadable[0]), true), confirm(id(first[2]), false),
              confirm(id(first[0]), false)});
  const auto already_playing = "error: You're already playing. Disconnect first.";
  const auto expired = "error: This link check expired. Paste the link again.";
  EXPECT_EQ(answers, json::array({
      "error: Paste an invite link.",
      "error: That link is too long to be a Kestrove invite.",
      "error: This isn't a Kestrove invite link (it should end in /view#t=\u2026).",
      "error: Couldn't reach 127.0.0.1:" + std::to_string(refused) +
          ". Check the link and your connection (Connection refused).",
      "error: Couldn't reach bad_host... Check the link and your connection (invalid host name).",
      expired,
      "error: This computer's identity changed. Confirm to trust the new one.",
      expired, already_playing, already_playing, already_playing}));
  // Only the plans never confirmed remain.
  const auto left = app.state->prepared_joins.get();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_TRUE(left.count(id(first[1])) && left.count(id(known[0])));

  // Only the main window may prepare or confirm.
  EXPECT_EQ(calls(*other, {prepare(invite("127.0.0.1", own.port())), confirm(id(first[1]), false)}),
            json::array({"error: not allowed from this window", "error: not allowed from this window"}));
  EXPECT_EQ(app.state->prepared_joins.get().size(), 2u);

  // The checks are logged by the display address: never with the invite's code or query.
  logging::reset();
  const auto log = core::read_file(dir.path() / "app.log").value_or("");
  EXPECT_NE(log.find("[tallowfen_app_lib::commands][INFO] join check 127.0.0.1:" +
                     std::to_string(trusted.port()) + ": public certificate"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("join check " + own_display + ": self-signed " + tls::to_hex(pin) +
                     " (Some(New))"),
            std::string::npos);
  EXPECT_NE(log.find("(Some(Known))"), std::string::npos);
  EXPECT_NE(log.find("(Some(Changed))"), std::string::npos);
  EXPECT_EQ(log.find(code), std::string::npos);
  EXPECT_EQ(log.find("from=chat"), std::string::npos);
}

TEST_F(JoinLinks, APreparedLinkOpensItsJoinWindow) {
  test::temp_dir_t dir;
  const auto pin = apptest::make_certificate(dir.path(), "own");
  apptest::https_peer_t own(dir.path(), "own");
  apptest::make_certificate(dir.path(), "elsewhere");
  apptest::https_peer_t elsewhere(dir.path(), "elsewhere");
  ASSERT_TRUE(own.ok() && elsewhere.ok());
  ASSERT_EQ(log_to_file(dir.path()), "");

  app_t app(dir.path());
  ASSERT_TRUE(app.fixture.ok());
  auto main = app.open("main");
  ASSERT_TRUE(main);
  const auto prepared = calls(*main, {json::array({"join_prepare", {{"link", invite("127.0.0.1", own.port())}}}),
                                      json::array({"join_prepare", {{"link", invite("127.0.0.1", own.port())}}})});
  const auto plan = app.state->prepared_joins.get().at(prepared[0]["id"].get<std::string>())->plan;
  ASSERT_EQ(plan.pin, pin);

  // The viewer adds its own query to the page it opens.
  auto page = plan.invite;
  page.url.insert(page.url.find('#'), "?mode=view");
  const auto label = shell::open_join_window(*app.app, commands::join_target(page, plan.pin));
  ASSERT_TRUE(label) << label.error;
  // Plans and windows draw from one counter.
  const std::set<std::string> numbers{prepared[0]["id"].get<std::string>(),
                                      prepared[1]["id"].get<std::string>(),
                                      label.value->substr(5)};
  EXPECT_EQ(numbers.size(), 3u);
  auto window = app.app->get_window(*label.value);
  ASSERT_TRUE(window);
  ASSERT_TRUE(shelltest::pump_until([&] {
    return shelltest::eval(*window, "return document.body ? document.body.innerText : ''")
               .json.value_or("")
               .find("/view?mode=view") != std::string::npos;
  }));
  EXPECT_EQ(window->url(), "tfjoin://localhost/view?mode=view#t=" + code);
  // 1280 × 760, though the window manager keeps the frame on the 1280-pixel-wide screen.
  const auto size = window->inner_size();
  ASSERT_TRUE(size);
  EXPECT_GE(size->first, 1270);
  EXPECT_LE(size->first, 1280);
  EXPECT_EQ(size->second, 760);
  const auto title = "Kestrove \u00b7 127.0.0.1:" + std::to_string(own.port());
  const auto found = app.fixture.x().xdotool({"search", "--name", title});
  ASSERT_EQ(found.status, 0) << app.fixture.x().wmctrl({"-l"}).output;
  const auto id = found.output.substr(0, found.output.find('\n'));
  const auto hints = app.fixture.x().run({"xprop", "-id", id, "WM_NORMAL_HINTS"}).output;
  EXPECT_NE(hints.find("minimum size: 480 by 320"), std::string::npos) << hints;

  // Neither another origin nor a new window.
  const auto before = app.app->windows().size();
  window->eval("window.open('" + elsewhere.origin() + "/echo?opened');");
  window->eval("location.href = '" + elsewhere.origin() + "/echo?navigated';");
  shelltest::pump_for(1500ms);
  EXPECT_EQ(window->url(), "tfjoin://localhost/view?mode=view#t=" + code);
  EXPECT_EQ(app.app->windows().size(), before);

  logging::reset();
  const auto log = core::read_file(dir.path() / "app.log").value_or("");
  EXPECT_NE(log.find(*label.value + " loaded tfjoin://localhost/view"), std::string::npos) << log;
  EXPECT_EQ(log.find(code), std::string::npos) << log;
}

} // namespace
