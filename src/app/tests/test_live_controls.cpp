// tallowfen-app's live controls against our engine as built: the app under Xvfb holds the
// engine's lease and its screens reach the engine's live routes. Its Network settings link
// this computer with an enrolment code through the suite's link server (a wrong code is
// refused in the dialog), its invite sheet makes and revokes a link, its People & permissions
// admit a guest who knocked at the viewer port, change a right and remove them, its share
// sheet lists the engine's screens and a window on the desktop and shares the one chosen, the
// invite sheet's Copy link and the tray's Copy share link put the engine's personal link on
// the clipboard and its New personal link changes it, the Marks switches and the virtual
// microphone reach the engine, the live status pill draws and its Clear takes the marks off
// the screen, and its Hosting switch turns hosting off and on.

#include "app_page.h"
#include "app_session.h"
#include "child_process.h"
#include "engine_host.h"
#include "link_server.h"
#include "notification_host.h"
#include "screen_checks.h"
#include "tray_host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <regex>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace apptest;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string enrolment_code = "ABCDE-FGHJK";
const std::string knock_token = "knocKNOCknocKNOCknocKNOCknocKNOCknocKNOC456";

// `key` of `object`, or `fallback` when `object` is no object or lacks it (a reply that did
// not parse, say).
template <class value_t> value_t value_at(const json& object, const char* key, value_t fallback) {
  return object.is_object() ? object.value(key, fallback) : fallback;
}

struct reply_t {
  int status = 0;
  json body;
  std::string raw;
};

std::ostream& operator<<(std::ostream& out, const reply_t& reply) {
  return out << reply.raw;
}

// Requests as the app makes them (its token) to the engine's local API, or as a browser guest
// makes them (an invite's token) to its viewer port.
class engine_calls_t {
public:
  explicit engine_calls_t(const test::engine_host_t& engine) : m_engine(engine) {}

  reply_t app(const std::string& method, const std::string& path) const {
    return call("-X " + method + " -H 'X-Tallowfen-App-Token: " +
                    test::read_text(m_engine.appdata() / "app_token") + "'",
                m_engine.local_api_port(), path);
  }
  reply_t guest(const std::string& path, const json& body, const std::string& token) const {
    return call("-X POST -H 'Authorization: Bearer " + token +
                    "' -H 'Content-Type: application/json' --data-binary '" + body.dump() + "'",
                m_engine.base_port() + 2, path);
  }

private:
  static reply_t call(const std::string& args, int port, const std::string& path) {
    const auto out =
        test::shell_output("curl -sk -o - -w '\\n%{http_code}' --max-time 30 " + args +
                           " 'https://127.0.0.1:" + std::to_string(port) + path + "' 2>&1");
    const auto cut = out.rfind('\n');
    reply_t reply;
    reply.raw = out;
    if (cut != std::string::npos) {
      reply.status = std::atoi(out.c_str() + cut + 1);
      reply.body = json::parse(out.substr(0, cut), nullptr, false);
    }
    return reply;
  }

  const test::engine_host_t& m_engine;
};

// The Save button of the sheet that is open.
const std::string sheet_save =
    "[...document.querySelectorAll('#sheet[open] button')].find((b) => b.textContent.trim() "
    "=== 'Save')";

// Whether People & permissions is the sheet open.
const std::string people_open =
    "document.querySelector('#sheet[open] .sheet__title')?.textContent === 'People & "
    "permissions'";

// Polls `done` until it holds, for as long as one step of this case may take.
bool wait_for(AppSession& session, const std::function<bool()>& done) {
  return session.wait_for(done, 30s);
}

json guest_named(const engine_calls_t& calls, const std::string& id) {
  const auto list = calls.app("GET", "/api/tallowfen/guests").body;
  for (const auto& guest : value_at(list, "guests", json::array())) {
    if (value_at(guest, "id", std::string{}) == id) {
      return guest;
    }
  }
  return nullptr;
}

json invite_labelled(const engine_calls_t& calls, const std::string& label) {
  const auto list = calls.app("GET", "/api/webrtc/invites").body;
  for (const auto& invite : value_at(list, "invites", json::array())) {
    if (value_at(invite, "label", std::string{}) == label) {
      return invite;
    }
  }
  return nullptr;
}

// The colour (0xRRGGBB) the desktop shows at (x, y), the host's marks included.
std::uint32_t screen_pixel(const std::string& display, int x, int y) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) {
    return 0xDEADBEEF;
  }
  std::uint32_t colour = 0xDEADBEEF;
  if (XImage* image =
          XGetImage(connection, DefaultRootWindow(connection), x, y, 1, 1, AllPlanes, ZPixmap)) {
    colour = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
  }
  XCloseDisplay(connection);
  return colour;
}

// Clicks the menu item labelled `label` of the app's tray icon, as a desktop's tray host
// does; false when the menu has no such item.
bool click_tray_item(AppSession& session, const TrayHost& tray, const std::string& label) {
  const std::string menu = "/org/ayatana/NotificationItem/tallowfen/Menu";
  const auto layout =
      session.run({"gdbus", "call", "--session", "--dest", tray.item_sender(), "--object-path",
                   menu, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  std::smatch item;
  if (!std::regex_search(layout, item,
                         std::regex{"\\((\\d+), \\{[^}]*'label': <'" + label + "'>"})) {
    return false;
  }
  session.run({"gdbus", "call", "--session", "--dest", tray.item_sender(), "--object-path", menu,
               "--method", "com.canonical.dbusmenu.Event", item[1].str(), "clicked", "<0>", "0"});
  return true;
}

// The type and id of the source the engine's share answer names.
std::pair<std::string, std::string> shared_source(const reply_t& share) {
  const auto source = value_at(share.body, "source", json());
  if (!source.is_object()) {
    return {};
  }
  return {value_at(source, "type", std::string{}), value_at(source, "id", std::string{})};
}

// A UDP socket on loopback that takes STUN requests and never answers; closed with the guard.
class silent_udp_t {
public:
  silent_udp_t() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      m_port = ntohs(address.sin_port);
    }
  }
  ~silent_udp_t() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  silent_udp_t(const silent_udp_t&) = delete;
  silent_udp_t& operator=(const silent_udp_t&) = delete;
  int port() const { return m_port; }

private:
  int m_fd = -1;
  int m_port = 0;
};

TEST(AppLiveControls, ItsScreensAndPillDriveTheEnginesLiveRoutes) {
  test::link_server_t server;
  server.set_script({{"enrollment_codes", {enrolment_code}}});
  ASSERT_TRUE(server.start()) << server.output();

  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  // The engine shares the app's desktop, where the overlay that shows the host's marks lives.
  test::engine_host_t engine(TF_ENGINE_PATH);
  engine.set_display(session.x().display());
  engine.write_invites({{.id = "bbbbbbbbbbbbbbbb",
                         .label = "Knock first",
                         .token = knock_token,
                         .max_viewers = 4,
                         .require_approval = true}});
  engine.add_environment("SSL_CERT_FILE=" + server.ca_file().string());
  engine.add_option("link_server_url=" + server.server_url());
  engine.add_option("link_host_key=" + (engine.home() / "link" / "host.key").string());
  engine.add_option("webrtc_allowed=wan");
  // The only STUN server never answers.
  const silent_udp_t stun;
  ASSERT_GT(stun.port(), 0);
  const auto stun_server = "127.0.0.1:" + std::to_string(stun.port());
  engine.add_option("webrtc_stun_servers=stun:" + stun_server);
  ASSERT_TRUE(engine.start()) << engine.output();
  const engine_calls_t calls(engine);

  session.add_environment("TALLOWFEN_ADMIN_PORT=" + std::to_string(engine.local_api_port()));
  session.add_environment("TALLOWFEN_CERT_FILE=" +
                          (engine.appdata() / "credentials" / "cacert.pem").string());
  session.add_environment("TALLOWFEN_TOKEN_FILE=" + (engine.appdata() / "app_token").string());
  // The pill stays up while hosting, watched or not.
  fs::create_directories(session.data_folder());
  std::ofstream(session.data_folder() / "prefs.json") << R"({"indicator":{"mode":"always"}})";
  TrayHost tray(session.bus_address());
  ASSERT_TRUE(tray.ok());
  NotificationHost notices(session.bus_address());
  ASSERT_TRUE(notices.ok());
  AppPage page;
  AppPage pill(page, "index.html?indicator=1");
  session.add_environment(page.environment());
  const auto app = session.launch({});
  ASSERT_TRUE(session.wait_for(
      [&] { return has(session.read(session.log_path()), "app lease: Held"); }, 60s))
      << session.read(session.log_path());
  // What the page and its open sheet show, and the app's log, for a failure's message.
  const auto shows = [&] {
    return page.evaluate("[document.querySelector('#sheet[open]')?.innerText ?? 'no sheet open', "
                         "document.body.innerText].join('\\n---\\n').slice(0, 4000)")
               .value_or(page.error()) +
           "\n" + session.read(session.log_path());
  };
  ASSERT_TRUE(page.wait_until("document.readyState === 'complete'", 30s)) << shows();
  // No cloud answers here: the Computers page says so with the cloud client's reason.
  ASSERT_TRUE(page.wait_until("!!document.querySelector('#cloud-line .row__sub')", 30s)) << shows();
  EXPECT_EQ(text_of(page, "#cloud-line .row__sub"),
            json("Can't reach Kestrove Cloud \u00b7 check your internet").dump());

  // Network settings: this computer is not linked yet, and its code dialog tries the codes.
  ASSERT_TRUE(click(page, "#tab-settings")) << shows();
  ASSERT_TRUE(click(page, "#settings-nav [data-pane='network']")) << shows();
  ASSERT_TRUE(click(page, "[data-key='enroll']")) << shows();
  ASSERT_TRUE(page.wait_until("!!document.querySelector('#sheet[open] input')", 10s)) << shows();
  ASSERT_TRUE(type_into(page, "#sheet[open] input", "ZZZZZ-ZZZZZ"));
  ASSERT_EQ(page.evaluate(sheet_save + ".click()"), "null") << page.error();
  ASSERT_TRUE(page.wait_until("!document.querySelector('#sheet[open] .field-error').hidden", 30s))
      << shows();
  // The link server's own words for the refusal.
  EXPECT_EQ(text_of(page, "#sheet[open] .field-error"), "\"the enrollment code is not valid\"");
  EXPECT_TRUE(has(calls.app("GET", "/api/tallowfen/link").raw, "\"state\":\"not_enrolled\""));
  // Typed in lower case, the code the link server gave works.
  ASSERT_TRUE(type_into(page, "#sheet[open] input", "abcde-fghjk"));
  ASSERT_EQ(page.evaluate(sheet_save + ".click()"), "null") << page.error();
  ASSERT_TRUE(page.wait_until("!document.querySelector('#sheet[open]')", 30s)) << shows();
  reply_t link;
  ASSERT_TRUE(wait_for(session,
                       [&] {
                         link = calls.app("GET", "/api/tallowfen/link");
                         return value_at(link.body, "state", std::string{}) == "online";
                       }))
      << link << server.output();
  EXPECT_EQ(value_at(link.body, "label", std::string{}), "Desk one") << link;
  ASSERT_TRUE(page.wait_until("document.getElementById('network-link')?.textContent.includes("
                              "'Online · Desk one')",
                              30s))
      << shows();

  // The direct check with no STUN answer: the engine's verdict in words, with its reason, and
  // Details that stay open through the page's redraws, naming the server and what went wrong.
  ASSERT_TRUE(click(page, "[data-key='network-check']")) << shows();
  ASSERT_TRUE(page.wait_until("document.querySelector('#network-direct .row__sub')?.textContent"
                              ".startsWith('May need a relay · ')",
                              60s))
      << shows();
  EXPECT_TRUE(has(text_of(page, "#network-direct .row__sub"), "No STUN server answered"))
      << shows();
  EXPECT_EQ(page.evaluate("document.querySelector('#network-direct .tile')?.classList.contains('tile--warn')"),
            "true");
  ASSERT_TRUE(click(page, "#network-check-details")) << shows();
  ASSERT_EQ(page.evaluate("window.tallowfen.refresh()"), "null") << page.error();
  ASSERT_TRUE(page.wait_until("document.querySelectorAll('[data-stun]').length > 0", 10s)) << shows();
  EXPECT_EQ(page.evaluate("document.getElementById('network-check-details').getAttribute('aria-expanded')"),
            "\"true\"");
  const auto stun_lines = json::parse(
      page.evaluate("[...document.querySelectorAll('[data-stun]')].filter((n) => n.getClientRects().length)"
                    ".map((n) => [n.dataset.stun, n.querySelector('.row__sub').textContent])")
          .value_or("null"),
      nullptr, false);
  ASSERT_TRUE(stun_lines.is_array() && !stun_lines.empty()) << stun_lines << shows();
  for (const auto& line : stun_lines) {
    EXPECT_EQ(line[0], "error") << line;
    const std::string words = line[1];
    EXPECT_EQ(words.rfind(stun_server + ": ", 0), 0U) << words;
    EXPECT_GT(words.size(), stun_server.size() + 2) << words;
    EXPECT_FALSE(has(words, "undefined")) << words;
  }

  // Advanced names the engine's port and the local API's.
  ASSERT_TRUE(click(page, "#seg-advanced")) << shows();
  ASSERT_TRUE(page.wait_until("!!document.querySelector('#advanced-engine .row__sub')", 10s)) << shows();
  const auto engine_line = text_of(page, "#advanced-engine .row__sub");
  EXPECT_TRUE(has(engine_line, "port " + std::to_string(engine.base_port()))) << engine_line;
  EXPECT_TRUE(has(engine_line, "local API " + std::to_string(engine.local_api_port()))) << engine_line;

  // The invite sheet, from People & permissions: a new link shows in the engine's invites
  // under its name, and its Revoke (tapped twice) takes it out again.
  ASSERT_EQ(page.evaluate("window.tallowfen.openLive()"), "null") << page.error();
  ASSERT_TRUE(click(page, "#live-invite")) << shows();
  expect_sheet_laid_out(page, "invite");
  EXPECT_TRUE(window_picture(session, "Kestrove", picture_folder("ItsScreensAndPillDriveTheEnginesLiveRoutes") / "invite.png"));
  ASSERT_TRUE(click(page, "#sheet[open] [data-key='link-options']")) << shows();
  expect_sheet_laid_out(page, "link options");
  ASSERT_TRUE(click(page, "#new-link-toggle")) << shows();
  ASSERT_TRUE(page.wait_until("!!document.getElementById('new-link-name')", 10s)) << shows();
  ASSERT_TRUE(type_into(page, "#new-link-name", "Game night"));
  ASSERT_TRUE(click(page, "#new-link-create")) << shows();
  json made;
  ASSERT_TRUE(
      wait_for(session, [&] { return !(made = invite_labelled(calls, "Game night")).is_null(); }))
      << calls.app("GET", "/api/webrtc/invites") << shows();
  EXPECT_EQ(value_at(made, "require_approval", false), true) << made;
  EXPECT_EQ(value_at(made, "max_viewers", 0), 1) << made;
  const auto made_id = value_at(made, "id", std::string{});
  const std::string revoke = "[data-key='revoke:" + made_id + "']";
  ASSERT_TRUE(click(page, revoke)) << shows();
  ASSERT_TRUE(page.wait_until(
      "document.querySelector(" + quoted(revoke) + ")?.dataset.armed === 'true'", 10s))
      << shows();
  ASSERT_TRUE(click(page, revoke)) << shows();
  ASSERT_TRUE(wait_for(session, [&] { return invite_labelled(calls, "Game night").is_null(); }))
      << calls.app("GET", "/api/webrtc/invites") << shows();
  EXPECT_TRUE(has(engine.output(), "WebRTC invites: revoked invite " + made_id));

  // Its Copy link puts the engine's personal link on the clipboard, and its New personal link
  // (tapped twice) gives the engine another, which the tray's Copy share link then copies.
  const auto personal_link = [&] {
    return value_at(calls.app("GET", "/api/tallowfen/invite-link").body, "url", std::string{});
  };
  const auto first_link = personal_link();
  ASSERT_TRUE(has(first_link, "/view#t=")) << calls.app("GET", "/api/tallowfen/invite-link");
  // The page says so as soon as the clipboard holds it (its "Copied" shows for a moment).
  // Watched from the document: a render may replace the button while the copy goes on.
  ASSERT_TRUE(page.evaluate("(() => { window.copyWords = []; new MutationObserver(() => {"
                            " const label = document.querySelector('#invite-copy-link .btn__label');"
                            " if (label) window.copyWords.push(label.textContent); })"
                            ".observe(document.body, { childList: true, characterData: true, subtree: true });"
                            " return true; })()") == "true")
      << page.error();
  ASSERT_TRUE(click(page, "#invite-copy-link")) << shows();
  std::string copied;
  ASSERT_TRUE(wait_for(session, [&] { return (copied = clipboard(session)) == first_link; }))
      << copied << "\n"
      << shows();
  EXPECT_TRUE(page.wait_until("window.copyWords.includes('Copied')", 10s)) << shows();
  EXPECT_EQ(page.evaluate("document.getElementById('invite-links-error').hidden"), "true") << shows();
  const std::string rotate = "#sheet[open] [data-key='rotate-personal']";
  ASSERT_TRUE(click(page, rotate)) << shows();
  ASSERT_TRUE(page.wait_until(
      "document.querySelector(" + quoted(rotate) + ")?.dataset.armed === 'true'", 10s))
      << shows();
  ASSERT_TRUE(click(page, rotate)) << shows();
  std::string second_link;
  ASSERT_TRUE(wait_for(session,
                       [&] {
                         second_link = personal_link();
                         return has(second_link, "/view#t=") && second_link != first_link;
                       }))
      << second_link << "\n"
      << shows();
  // Something else on the clipboard first, so that what the tray copies shows.
  const auto other_text = session.home() / "other.txt";
  std::ofstream(other_text) << "something else";
  ASSERT_GT(session.x().spawn({"xclip", "-quiet", "-selection", "clipboard", other_text.string()}),
            0);
  ASSERT_TRUE(wait_for(session, [&] { return clipboard(session) == "something else"; }));
  ASSERT_TRUE(session.wait_for([&] { return tray.has_item(); }, 30s));
  ASSERT_TRUE(click_tray_item(session, tray, "Copy share link"))
      << session.read(session.log_path());
  const auto notices_said = [&] {
    std::string said;
    for (const auto& notice : notices.shown()) {
      said += notice.summary + ": " + notice.body + "\n";
    }
    return said;
  };
  ASSERT_TRUE(wait_for(session, [&] { return has(notices_said(), "Share link copied: "); }))
      << notices_said() << session.read(session.log_path());
  EXPECT_TRUE(wait_for(session, [&] { return (copied = clipboard(session)) == second_link; }))
      << copied;
  ASSERT_TRUE(click(page, "#sheet[open] .sheet__close")) << shows();
  // Closed, the invite sheet goes back to People & permissions, where it came from.
  ASSERT_TRUE(page.wait_until(people_open, 10s)) << shows();

  // A guest knocks at the viewer port with a link that asks first; People & permissions shows
  // them waiting, its Allow lets them in, a right given there reaches the engine, and Remove
  // (tapped twice) ends them.
  const auto joined = calls.guest("/guest/join", {{"name", "Pat"}}, knock_token);
  ASSERT_EQ(joined.status, 201) << joined;
  const auto guest = value_at(joined.body, "id", std::string{});
  ASSERT_EQ(guest.size(), 32u) << joined;
  EXPECT_EQ(value_at(guest_named(calls, guest), "state", std::string{}), "pending");
  ASSERT_TRUE(click(page, "#live-waiting [data-key='allow:" + guest + "']")) << shows();
  ASSERT_TRUE(wait_for(
      session,
      [&] { return value_at(guest_named(calls, guest), "state", std::string{}) == "admitted"; }))
      << guest_named(calls, guest) << shows();
  const std::string row = "#live-" + guest;
  ASSERT_TRUE(page.wait_until("!!document.querySelector(" + quoted(row) + ")", 30s)) << shows();
  ASSERT_TRUE(click(page, row + " [data-right='gamepad']")) << shows();
  ASSERT_TRUE(wait_for(session,
                       [&] {
                         return value_at(value_at(guest_named(calls, guest), "granted", json()),
                                         "gamepad", false);
                       }))
      << guest_named(calls, guest) << shows();
  const std::string remove = "[data-key='kick:" + guest + "']";
  ASSERT_TRUE(click(page, remove)) << shows();
  ASSERT_TRUE(page.wait_until(
      "document.querySelector(" + quoted(remove) + ")?.dataset.armed === 'true'", 10s))
      << shows();
  ASSERT_TRUE(click(page, remove)) << shows();
  ASSERT_TRUE(wait_for(session, [&] { return guest_named(calls, guest).is_null(); }))
      << calls.app("GET", "/api/tallowfen/guests") << shows();

  // The share sheet lists the engine's screen and the window on the desktop; sharing the
  // window sets it as the engine's share source, sharing the screen again clears that.
  const auto window = session.x().create_window(
      {.x = 200, .y = 150, .width = 320, .height = 200, .rgb = 0x3070c0, .title = "Tallow notes"});
  ASSERT_NE(window, 0u);
  reply_t sources;
  std::string window_id;
  ASSERT_TRUE(wait_for(session, [&] {
    sources = calls.app("GET", "/api/tallowfen/share/sources");
    for (const auto& entry : value_at(sources.body, "windows", json::array())) {
      if (value_at(entry, "title", std::string{}) == "Tallow notes") {
        window_id = value_at(entry, "id", std::string{});
      }
    }
    return !window_id.empty();
  })) << sources;
  ASSERT_EQ(sources.body["displays"].size(), 1u) << sources;
  const auto display_id = value_at(sources.body["displays"][0], "id", std::string{});
  ASSERT_TRUE(click(page, "#live-share-change")) << shows();
  expect_sheet_laid_out(page, "share source");
  EXPECT_TRUE(window_picture(session, "Kestrove", picture_folder("ItsScreensAndPillDriveTheEnginesLiveRoutes") / "share-source.png"));
  ASSERT_TRUE(click(page, "#share-tabs [data-value='windows']")) << shows();
  ASSERT_TRUE(click(page, "#share-grid [data-key='source:window:" + window_id + "']")) << shows();
  ASSERT_TRUE(click(page, "#share-go")) << shows();
  reply_t share;
  ASSERT_TRUE(wait_for(session,
                       [&] {
                         share = calls.app("GET", "/api/tallowfen/share");
                         return shared_source(share) == std::pair{std::string{"window"}, window_id};
                       }))
      << share << shows();
  // Done, the share sheet goes back to People & permissions, where it came from.
  ASSERT_TRUE(page.wait_until(people_open, 10s)) << shows();
  ASSERT_TRUE(click(page, "#live-share-change")) << shows();
  ASSERT_TRUE(click(page, "#share-tabs [data-value='screens']")) << shows();
  ASSERT_TRUE(click(page, "#share-grid [data-key='source:display:" + display_id + "']")) << shows();
  ASSERT_TRUE(click(page, "#share-go")) << shows();
  ASSERT_TRUE(wait_for(session,
                       [&] {
                         share = calls.app("GET", "/api/tallowfen/share");
                         // The main screen is no choice at all: the engine shares it by default.
                         return share.body.is_object() && share.body.contains("source") &&
                                share.body["source"].is_null();
                       }))
      << share << shows();

  // The Marks switch of People & permissions turns everyone's marks off and on in the engine.
  const auto coach_setting = [&](const char* key) {
    return value_at(calls.app("GET", "/api/tallowfen/coach").body, key, json());
  };
  ASSERT_EQ(coach_setting("mode"), "draw");
  ASSERT_TRUE(click(page, "#live-marks-switch[aria-checked='true']")) << shows();
  ASSERT_TRUE(wait_for(session, [&] { return coach_setting("mode") == "off"; })) << shows();
  ASSERT_TRUE(click(page, "#live-marks-switch[aria-checked='false']:not([aria-busy])")) << shows();
  ASSERT_TRUE(wait_for(session, [&] { return coach_setting("mode") == "draw"; })) << shows();

  // The Host settings: their Marks group's Show on my screen and Ink fades after reach the
  // engine's coach settings.
  ASSERT_TRUE(click(page, "#sheet[open] .sheet__close")) << shows();
  ASSERT_TRUE(page.wait_until("!document.querySelector('#sheet[open]')", 10s)) << shows();
  ASSERT_TRUE(click(page, "#tab-settings")) << shows();
  ASSERT_TRUE(click(page, "#settings-nav [data-pane='host']")) << shows();
  ASSERT_TRUE(click(page, "#host-advanced[aria-expanded='false']")) << shows();
  ASSERT_EQ(coach_setting("host_screen"), true);
  ASSERT_TRUE(click(page, "#marks-host-screen[aria-checked='true']")) << shows();
  ASSERT_TRUE(wait_for(session, [&] { return coach_setting("host_screen") == false; })) << shows();
  ASSERT_TRUE(click(page, "#marks-host-screen[aria-checked='false']:not([aria-busy])")) << shows();
  ASSERT_TRUE(wait_for(session, [&] { return coach_setting("host_screen") == true; })) << shows();
  // Marks held until cleared: only the pill's Clear takes them away below.
  ASSERT_TRUE(click(page, "#marks-ink-hold [data-value='0']")) << shows();
  ASSERT_TRUE(wait_for(session, [&] { return coach_setting("ink_hold_ms") == 0; })) << shows();
  // Your microphone: the virtual microphone typed in reaches the engine's audio settings. (Its
  // switch, and the choice of what friends hear, stay fixed on an engine that cannot capture
  // a single program's sound or forward a microphone.)
  const auto mic = [&] {
    return value_at(calls.app("GET", "/api/tallowfen/audio").body, "mic", json::object());
  };
  ASSERT_EQ(value_at(mic(), "enabled", false), true) << mic();
  ASSERT_TRUE(click(page, "#host-mic-device")) << shows();
  ASSERT_TRUE(page.wait_until("!!document.querySelector('#sheet[open] input')", 10s)) << shows();
  ASSERT_TRUE(type_into(page, "#sheet[open] input", "Tallow cable"));
  ASSERT_EQ(page.evaluate(sheet_save + ".click()"), "null") << page.error();
  ASSERT_TRUE(wait_for(
      session, [&] { return value_at(mic(), "mic_device", std::string{}) == "Tallow cable"; }))
      << mic() << shows();
  ASSERT_TRUE(page.wait_until("!document.querySelector('#sheet[open]')", 30s)) << shows();

  // The live status pill: its Draw turns the host's drawing on in the engine, a stroke drawn
  // then shows over a window on the desktop, its Clear takes it off again, and Done ends the
  // drawing.
  const std::uint32_t beneath_rgb = 0x40a060;
  const auto beneath = session.x().create_window({.x = 1000,
                                                  .y = 620,
                                                  .width = 300,
                                                  .height = 160,
                                                  .rgb = beneath_rgb,
                                                  .title = "Tallow pad"});
  ASSERT_NE(beneath, 0u);
  const auto pixel = [&] { return screen_pixel(session.x().display(), 1150, 700); };
  ASSERT_TRUE(wait_for(session, [&] { return pixel() == beneath_rgb; })) << std::hex << pixel();
  const auto pill_shows = [&] {
    return pill.evaluate("document.querySelector('.pill')?.outerHTML ?? 'no pill'")
               .value_or(pill.error()) +
           "\n" + calls.app("GET", "/api/tallowfen/coach").raw + "\n" +
           session.read(session.log_path());
  };
  ASSERT_TRUE(pill.wait_until("!!document.querySelector('.pill__bar')", 30s)) << pill_shows();
  ASSERT_TRUE(click(pill, ".pill__bar")) << pill_shows();
  const auto drawing_now = [&] {
    return value_at(calls.app("GET", "/api/tallowfen/coach").body, "drawing", false);
  };
  // Draw mode ends by itself after 10 s without a stroke, and a loaded machine can take that
  // long between two steps here: each step that needs drawing switches it on again first and
  // is tried again when drawing ended under it.
  const auto while_drawing = [&](const std::function<bool()>& step) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const bool on = drawing_now() || (click(pill, "[data-key='draw'][aria-pressed='false']") &&
                                        wait_for(session, drawing_now));
      if (on && step()) {
        return true;
      }
    }
    return false;
  };
  std::vector<std::string> stroke{"mousemove", "1050", "700", "mousedown", "1"};
  for (int x = 1060; x <= 1250; x += 10) {
    stroke.insert(stroke.end(), {"mousemove", std::to_string(x), "700"});
  }
  stroke.insert(stroke.end(), {"mouseup", "1"});
  std::uint32_t marked = 0;
  ASSERT_TRUE(while_drawing([&] {
    // Until the mark shows, or drawing ended before the stroke came.
    return session.x().xdotool(stroke).status == 0 &&
           wait_for(session, [&] { return (marked = pixel()) != beneath_rgb || !drawing_now(); }) &&
           marked != beneath_rgb;
  })) << std::hex
      << pixel() << std::dec << "\n"
      << pill_shows();
  // Marks stay until cleared (the hold is 0), also once drawing has ended.
  ASSERT_TRUE(while_drawing([&] { return click(pill, "[data-key='clear']"); })) << pill_shows();
  ASSERT_TRUE(wait_for(session, [&] { return pixel() == beneath_rgb; }))
      << std::hex << marked << " " << pixel() << std::dec << "\n"
      << pill_shows();
  ASSERT_TRUE(while_drawing([&] {
    return click(pill, "[data-key='draw'][aria-pressed='true']") &&
           wait_for(session, [&] { return !drawing_now(); });
  })) << pill_shows();

  // The Hosting switch in the Host settings turns hosting off in the engine, which the Host
  // pane then says and the pill leaves with; on again, the pill comes back.
  const auto hosting = [&] {
    return value_at(calls.app("GET", "/api/tallowfen/hosting").body, "enabled", json());
  };
  ASSERT_EQ(hosting(), true);
  // While the engine changes it, the Computers page's switch spins.
  ASSERT_EQ(page.evaluate("(() => { window.hostingBusy = false; const view = document.getElementById('view-computers');"
                          " new MutationObserver(() => { if (view.querySelector('#hosting-toggle[aria-busy=\"true\"]'))"
                          " window.hostingBusy = true; }).observe(view, { subtree: true, childList: true, attributes: true });"
                          " return true; })()"),
            "true")
      << page.error();
  ASSERT_TRUE(click(page, "#host-hosting [role='switch']")) << shows();
  ASSERT_TRUE(wait_for(session, [&] { return hosting() == false; })) << shows();
  ASSERT_TRUE(page.wait_until(
      "document.getElementById('host-hosting')?.textContent.includes('Hidden from friends')", 30s))
      << shows();
  ASSERT_TRUE(wait_for(session, [&] { return !pill.evaluate("true"); })) << pill_shows();
  EXPECT_EQ(page.evaluate("window.hostingBusy"), "true");
  // The Computers page's switch says the same.
  const std::string computers_switch = "document.getElementById('hosting-toggle')?.getAttribute('aria-checked')";
  EXPECT_TRUE(page.wait_until(computers_switch + " === 'false'", 30s)) << shows();
  ASSERT_TRUE(click(page, "#host-hosting [role='switch']")) << shows();
  ASSERT_TRUE(wait_for(session, [&] { return hosting() == true; })) << shows();
  EXPECT_TRUE(page.wait_until(computers_switch + " === 'true'", 30s)) << shows();
  ASSERT_TRUE(pill.wait_until("!!document.querySelector('.pill__bar')", 30s)) << pill_shows();

  session.terminate(app);
  EXPECT_EQ(session.wait_exit(app, 120s), 0) << session.read(app.err);
}

} // namespace
