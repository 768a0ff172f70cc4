// tallowfen-app's screens as WebKitGTK draws them in its own window, under Xvfb against the
// suite's fake cloud: a first run without a sign-out notice, the recovery codes readable in
// their sheet, each sheet of the account opening with its content and buttons in reach, the
// main screens pictured; a device the cloud removed sees its notice and keeps the name typed.

#include "app_page.h"
#include "app_session.h"
#include "child_process.h"
#include "cloud_service.h"
#include "https_peer.h"
#include "screen_checks.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <thread>
#include <vector>

#include <fstream>

namespace {

using namespace apptest;
using nlohmann::json;
namespace fs = std::filesystem;

// The page's animations are over (a spinner's, which never ends, aside).
const std::string settled = "document.getAnimations().every((a) => a.playState !== 'running' ||"
                            " a.effect?.getComputedTiming().iterations === Infinity)";

// The app's first screen, ready for a name.
const std::string welcome_shown = "document.readyState === 'complete' && !!window.__TALLOWFEN_IPC__ &&"
                                  " !document.getElementById('welcome').hidden";

// Whether the sheet open is titled `title`, its opening animation over.
std::string sheet_titled(const std::string& title) {
  return "document.querySelector('#sheet[open] .sheet__title')?.textContent === " + quoted(title) + " && " +
         settled;
}

// Whether `selector` (a sheet or dialog) is open, its opening animation over.
std::string opened(const std::string& selector) {
  return "!!document.querySelector(" + quoted(selector) + ") && " + settled;
}

// Whether a toast titled `words` is listed and not leaving.
std::string toast_listed(const std::string& words) {
  return "[...document.querySelectorAll('#toasts .toast:not(.toast--leaving) .toast__title')].some((t) =>"
         " t.textContent === " + quoted(words) + ")";
}

// Watches for the toast titled `words` to show with no sheet or dialog over it: then, the
// page's animations over, the page notes in window.toastsSeen[words] whether its box is inside
// the window and whether it is what a pointer at its middle meets. Toasts go by themselves, so
// the look is taken by the page as it shows.
std::string watch_toast(const std::string& words) {
  return "(() => { const words = " + quoted(words) + R"(; const seen = (window.toastsSeen ??= {});
    delete seen[words]; const until = Date.now() + 30000;
    const look = () => {
      const node = [...document.querySelectorAll('#toasts .toast:not(.toast--leaving)')]
        .find((t) => t.querySelector('.toast__title')?.textContent === words);
      const moving = document.getAnimations().some((a) => a.playState === 'running' &&
        a.effect?.getComputedTiming().iterations !== Infinity);
      if (!node || moving || document.querySelector('dialog[open]')) {
        if (Date.now() < until) requestAnimationFrame(look);
        return;
      }
      const r = node.getBoundingClientRect();
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      seen[words] = { x: r.left, y: r.top, width: r.width, height: r.height, on_top: !!at && node.contains(at),
        inside: r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight };
    };
    requestAnimationFrame(look);
    return true; })())";
}

bool close_sheet(AppPage& page) {
  return click(page, "#sheet[open] .sheet__close") &&
         page.wait_until("!document.querySelector('#sheet[open]')", 20s);
}

// Names this computer on the first screen, which then makes the account and goes away.
bool sign_up(AppPage& page, const std::string& name) {
  return type_into(page, "#welcome-name", name) && click(page, "#welcome-go") &&
         page.wait_until("document.getElementById('welcome').hidden", 60s);
}

// The new account's recovery codes, seen and put away.
bool put_codes_away(AppPage& page, const std::string& title = "Save your recovery codes") {
  return page.wait_until(sheet_titled(title), 60s) && click(page, "#codes-done") &&
         page.wait_until("!document.querySelector('#sheet[open]')", 20s);
}

TEST(AppScreens, AFirstRunsSheetsAndScreensLayOutInTheAppsWindow) {
  test::fake_cloud_service_t cloud;
  ASSERT_TRUE(cloud.ok()) << cloud.output();
  cloud.set_features({"recovery_codes", "device_link_confirm", "link_by_id"});
  // No events socket: what the account shows comes from reading it.
  cloud.refuse_sockets(true);
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  session.add_environment("TALLOWFEN_CLOUD_URL=" + cloud.url());
  AppPage page;
  session.add_environment(page.environment());
  const auto app = session.launch({});
  ASSERT_GT(app.pid, 0);
  const auto shows = [&] {
    return page.evaluate("[document.querySelector('#sheet[open]')?.innerText ?? 'no sheet open', "
                         "document.body.innerText].join('\\n---\\n').slice(0, 3000)")
               .value_or(page.error()) +
           "\n" + session.read(session.log_path());
  };
  const auto pictures = picture_folder("AFirstRunsSheetsAndScreensLayOutInTheAppsWindow");
  ASSERT_TRUE(page.wait_until(welcome_shown, 60s)) << shows();

  // A device the cloud never knew: the first screen asks for a name and says nothing of a
  // sign-out.
  ASSERT_TRUE(page.wait_until("document.activeElement?.id === 'welcome-name'", 30s)) << shows();
  EXPECT_EQ(page.evaluate("document.getElementById('welcome-notice').hidden"), "true") << shows();
  EXPECT_EQ(layout_of(page, "#welcome .welcome__card").value("inside", false), true);
  EXPECT_TRUE(window_picture(session, "Kestrove", pictures / "first-run.png"));

  // Named, the account is made and its recovery codes are shown once: each code drawn inside
  // the window, on a box that is not just background.
  ASSERT_TRUE(type_into(page, "#welcome-name", "Fen"));
  ASSERT_TRUE(click(page, "#welcome-go")) << shows();
  ASSERT_TRUE(page.wait_until(sheet_titled("Save your recovery codes"), 60s)) << shows();
  expect_sheet_laid_out(page, "recovery codes");
  const auto codes = json::parse(page.evaluate(
      "[...document.querySelectorAll('#codes-list li')].map((li) => { const r ="
      " li.getBoundingClientRect(); return { text: li.textContent, x: r.left, y: r.top,"
      " width: r.width, height: r.height, at: document.elementFromPoint(r.left + r.width / 2,"
      " r.top + r.height / 2) === li }; })").value_or("null"), nullptr, false);
  ASSERT_TRUE(codes.is_array()) << page.error();
  ASSERT_EQ(codes.size(), 10U) << codes << shows();
  const auto viewport = json::parse(page.evaluate("[innerWidth, innerHeight]").value_or("[0,0]"));
  const auto codes_png = pictures / "recovery-codes.png";
  // The sheet's opening may still be painting on a slow machine: the picture is taken again
  // until every code is drawn, for as long as a loaded machine needs, and judged last.
  const auto all_drawn = [&] {
    for (const auto& code : codes) {
      if (drawn_in(codes_png, code) <= 0.05) {
        return false;
      }
    }
    return true;
  };
  for (int tries = 0; tries < 60; ++tries) {
    ASSERT_TRUE(window_picture(session, "Kestrove", codes_png));
    if (all_drawn()) {
      break;
    }
    std::this_thread::sleep_for(500ms);
  }
  for (const auto& code : codes) {
    SCOPED_TRACE(code.dump());
    EXPECT_GT(code["width"].get<double>(), 0);
    EXPECT_GT(code["height"].get<double>(), 0);
    EXPECT_GE(code["y"].get<double>(), 0);
    EXPECT_LE(code["y"].get<double>() + code["height"].get<double>(), viewport[1].get<double>());
    EXPECT_LE(code["x"].get<double>() + code["width"].get<double>(), viewport[0].get<double>());
    EXPECT_TRUE(code["at"].get<bool>());
    EXPECT_GT(drawn_in(codes_png, code), 0.05);
  }
  ASSERT_TRUE(click(page, "#codes-done")) << shows();
  ASSERT_TRUE(page.wait_until("!document.querySelector('#sheet[open]')", 20s)) << shows();

  // No engine has said it hosts: the Computers page's Hosting switch is off.
  ASSERT_TRUE(page.wait_until("!!document.getElementById('hosting-toggle')", 20s)) << shows();
  EXPECT_EQ(page.evaluate("document.getElementById('hosting-toggle').getAttribute('aria-checked')"),
            "\"false\"");

  // The main screens.
  for (const std::string tab : {"computers", "friends", "settings", "help"}) {
    SCOPED_TRACE(tab);
    ASSERT_TRUE(click(page, "#tab-" + tab)) << shows();
    ASSERT_TRUE(page.wait_until("!document.getElementById('view-" + tab + "').hidden", 20s));
    const auto layout = layout_of(page, "#view-" + tab);
    EXPECT_TRUE(layout.value("inside", false)) << layout;
    EXPECT_EQ(layout["unhit"], json::array()) << layout;
    EXPECT_TRUE(window_picture(session, "Kestrove", pictures / (tab + ".png")));
  }

  // Settings → Account: the device's own sheet and the device link sheet.
  ASSERT_TRUE(click(page, "#tab-settings")) << shows();
  ASSERT_TRUE(click(page, "#seg-account")) << shows();
  ASSERT_TRUE(click(page, "#account-devices [data-key^='device:']")) << shows();
  ASSERT_TRUE(page.wait_until(opened("#sheet[open]"), 20s)) << shows();
  expect_sheet_laid_out(page, "this device");
  EXPECT_TRUE(window_picture(session, "Kestrove", pictures / "device.png"));
  ASSERT_TRUE(close_sheet(page)) << shows();
  ASSERT_TRUE(click(page, "#account-add-device")) << shows();
  ASSERT_TRUE(page.wait_until(opened("#sheet[open]"), 20s)) << shows();
  expect_sheet_laid_out(page, "device link");
  EXPECT_TRUE(window_picture(session, "Kestrove", pictures / "device-link.png"));
  ASSERT_TRUE(close_sheet(page)) << shows();

  // A dialog: making new recovery codes asks first, then shows them in a sheet.
  ASSERT_TRUE(click(page, "#recovery-new")) << shows();
  ASSERT_TRUE(page.wait_until(opened("#decision[open]"), 20s)) << shows();
  const auto decision = layout_of(page, "#decision[open]");
  EXPECT_TRUE(decision.value("inside", false)) << decision;
  EXPECT_GT(decision.value("height", 0.0), 48) << decision;
  EXPECT_EQ(decision["unhit"], json::array()) << decision;
  // Drawn as the sheets are: no browser's frame around it, their surface and corners.
  EXPECT_EQ(page.evaluate("(() => { const d = getComputedStyle(document.getElementById('decision'));"
                          " const s = getComputedStyle(document.getElementById('sheet'));"
                          " return [d.borderTopWidth, d.backgroundColor === s.backgroundColor,"
                          " d.borderTopLeftRadius === s.borderTopLeftRadius]; })()"),
            R"(["0px",true,true])");
  EXPECT_TRUE(window_picture(session, "Kestrove", pictures / "decision.png"));
  ASSERT_TRUE(click(page, "#decision-go")) << shows();
  ASSERT_TRUE(page.wait_until(sheet_titled("New recovery codes"), 30s)) << shows();
  expect_sheet_laid_out(page, "new recovery codes");
  ASSERT_TRUE(click(page, "#codes-done")) << shows();
  ASSERT_TRUE(page.wait_until("!document.querySelector('#sheet[open]')", 20s)) << shows();

  // Access lists this device, which controls the account's computers, from the account read.
  const std::string key = cloud.world()["accounts"][0]["devices"][0];
  ASSERT_TRUE(click(page, "#seg-access")) << shows();
  ASSERT_TRUE(page.wait_until("!!document.querySelector(" + quoted("#access-devices [data-key='device:" + key + "']") + ")", 30s))
      << shows();
  EXPECT_EQ(text_of(page, "#access-devices [data-current='true'] .row__sub"), "\"This device\"");
  EXPECT_EQ(text_of(page, "#access-count"), "\"1\"");
  EXPECT_TRUE(window_picture(session, "Kestrove", pictures / "access.png"));
  session.terminate(app);
}

TEST(AppScreens, ADeviceTheCloudRemovedIsToldSoAndKeepsTheNameTypedNext) {
  test::fake_cloud_service_t cloud;
  ASSERT_TRUE(cloud.ok()) << cloud.output();
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  session.add_environment("TALLOWFEN_CLOUD_URL=" + cloud.url());
  AppPage page;
  session.add_environment(page.environment());
  const auto shows = [&] {
    return page.evaluate("document.body.innerText.slice(0, 2000)").value_or(page.error()) + "\n" +
           session.read(session.log_path()) + "\n" + cloud.world().dump();
  };
  const std::string& welcome = welcome_shown;
  auto app = session.launch({});
  ASSERT_TRUE(page.wait_until(welcome, 60s)) << shows();
  ASSERT_TRUE(sign_up(page, "Fen")) << shows();
  const auto first = cloud.world()["accounts"];
  ASSERT_EQ(first.size(), 1U) << first;
  const std::string key = first[0]["devices"][0];
  session.terminate(app);

  // Removed on another device while this one was closed: the cloud still knows the key and
  // says so at the next start, whose first screen tells the user.
  cloud.remove_device(key, "device_removed", 1700000000);
  app = session.launch({});
  ASSERT_TRUE(page.wait_until(welcome + " && !document.getElementById('welcome-notice').hidden", 60s))
      << shows();
  EXPECT_EQ(text_of(page, "#welcome-notice strong"), "\"This device was removed\"");

  // The name typed now is the new account's, in the cloud and on the page.
  ASSERT_TRUE(page.wait_until("document.activeElement?.id === 'welcome-name'", 30s)) << shows();
  ASSERT_TRUE(sign_up(page, "Wren")) << shows();
  const auto accounts = cloud.world()["accounts"];
  ASSERT_EQ(accounts.size(), 2U) << accounts;
  EXPECT_EQ(accounts[1]["name"], "Wren") << accounts;
  EXPECT_TRUE(page.wait_until("document.getElementById('identity-name').textContent === 'Wren'", 30s))
      << shows();

  // Removed again while the app is open, told so over its events socket: the first screen comes
  // back with the notice, and the name typed there is the one the next account gets.
  const auto now = cloud.world()["accounts"];
  ASSERT_EQ(now.size(), 2U) << now;
  const std::string account = now[1]["id"];
  ASSERT_TRUE(page.wait_until("document.getElementById('cloud')?.dataset.cloud === 'online'", 60s)) << shows();
  cloud.remove_device(key, "device_removed", 1700000100);
  cloud.push_event(account, {{"type", "signed_out"}, {"reason", "device_removed"}});
  ASSERT_TRUE(page.wait_until(welcome + " && !document.getElementById('welcome-notice').hidden", 60s))
      << shows();
  ASSERT_TRUE(page.wait_until("document.activeElement?.id === 'welcome-name'", 30s)) << shows();
  ASSERT_TRUE(sign_up(page, "Tamsin")) << shows();
  const auto last = cloud.world()["accounts"];
  ASSERT_EQ(last.size(), 3U) << last;
  EXPECT_EQ(last[2]["name"], "Tamsin") << last;
  EXPECT_TRUE(page.wait_until("document.getElementById('identity-name').textContent === 'Tamsin'", 30s))
      << shows();
  session.terminate(app);
}

TEST(AppScreens, AMalformedLinkSaysWhatWasWrong) {
  test::fake_cloud_service_t cloud;
  ASSERT_TRUE(cloud.ok()) << cloud.output();
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  session.add_environment("TALLOWFEN_CLOUD_URL=" + cloud.url());
  AppPage page;
  session.add_environment(page.environment());
  const auto shows = [&] {
    return page.evaluate("document.body.innerText.slice(0, 3000)").value_or(page.error()) + "\n" +
           session.read(session.log_path());
  };
  const auto app = session.launch({});
  ASSERT_TRUE(page.wait_until(welcome_shown, 60s)) << shows();
  ASSERT_TRUE(sign_up(page, "Fen")) << shows();
  ASSERT_TRUE(put_codes_away(page)) << shows();

  // The link a browser hands over, broken by an escape that is none: the join field it lands
  // in says the link is no link, whole in the window, and covers nothing of the host card.
  ASSERT_TRUE(click(page, "#tab-settings")) << shows();
  const auto second = session.launch({"tallowfen:join?garbage=%ZZ"});
  EXPECT_EQ(session.wait_exit(second), 0);
  ASSERT_TRUE(page.wait_until("!document.getElementById('view-computers').hidden &&"
                              " document.getElementById('join-error')?.hidden === false",
                              30s))
      << shows();
  EXPECT_EQ(text_of(page, "#join-error"), "\"That doesn't look like a link.\"");
  EXPECT_EQ(page.evaluate("document.getElementById('join-input').value"), "\"tallowfen:join?garbage=%ZZ\"");
  const auto notice = shown_whole(page, "#join-error");
  EXPECT_EQ(notice.value("faults", json("no answer")), json::array()) << notice;
  // The Hosting switch stays clear: the notice's box and the switch's do not meet, and a
  // pointer at the switch's middle, where it is in the window, reaches it.
  EXPECT_EQ(page.evaluate("(() => { const s = document.getElementById('hosting-toggle').getBoundingClientRect();"
                          " const n = document.getElementById('join-error').getBoundingClientRect();"
                          " const meet = n.left < s.right && s.left < n.right && n.top < s.bottom && s.top < n.bottom;"
                          " const x = s.left + s.width / 2, y = s.top + s.height / 2;"
                          " const shown = y >= 0 && y <= innerHeight && x >= 0 && x <= innerWidth;"
                          " const at = shown ? document.elementFromPoint(x, y) : null;"
                          " return !meet && (!shown || !!at?.closest('#hosting-toggle')); })()"),
            "true")
      << shows();
  // No toast repeats it over the card.
  EXPECT_EQ(page.evaluate("[...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent.includes('link'))"),
            "false")
      << shows();
  page.evaluate("new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300))))");
  EXPECT_TRUE(window_picture(session, "Kestrove", picture_folder("AMalformedLinkSaysWhatWasWrong") / "join-error.png"));

  session.terminate(app);
}

// A stand-in engine that answers the app from a script (host/tests/scripted_engine.py): it
// gives the app its lease and hosts, and answers each path of `answers` as written there.
class scripted_engine_t {
public:
  scripted_engine_t()
      : m_pin(make_certificate(m_dir.path(), "engine")),
        m_process("/usr/bin/python3",
                  {TF_SCRIPTED_ENGINE, (m_dir.path() / "engine.pem").string(),
                   (m_dir.path() / "engine.key").string(), (m_dir.path() / "answers.json").string()},
                  {}, m_dir.path() / "engine.log") {
    if (m_process.wait_for_output("\n", std::chrono::seconds{20})) {
      const auto said = m_process.output();
      m_port = static_cast<std::uint16_t>(std::atoi(said.c_str() + said.find("port ") + 5));
    }
    std::ofstream(m_dir.path() / "app_token") << std::string(64, 'c') << "\n";
  }
  bool ok() const { return m_port > 0; }
  // Replaces the answers beyond those that make it a hosting engine with the app's lease.
  void answer(const json& answers) const {
    const json info{{"product", "Tallowfen"}, {"version", "1.2.3"}, {"admin_port", m_port},
                    {"cert_sha256", tls::to_hex(m_pin)}, {"instance_id", "first"}, {"api_version", 1},
                    {"features", {"app_lease"}}};
    json all{{"/api/app/info", {200, info.dump()}},
             {"/api/tallowfen/guests", {200, R"({"instance_id":"first","hosting":true,"guests":[]})"}},
             {"/api/app/lease", {101, "100000"}}};
    all.update(answers);
    write_answers(m_dir.path() / "answers.json", all.dump());
  }
  // The app pointed at this engine through the variables it reads for the engine's port and files.
  void serve(AppSession& session) const {
    session.add_environment("TALLOWFEN_ADMIN_PORT=" + std::to_string(m_port));
    session.add_environment("TALLOWFEN_CERT_FILE=" + (m_dir.path() / "engine.pem").string());
    session.add_environment("TALLOWFEN_TOKEN_FILE=" + (m_dir.path() / "app_token").string());
  }

private:
  test::temp_dir_t m_dir;
  tls::Fingerprint m_pin;
  test::child_process_t m_process;
  std::uint16_t m_port = 0;
};

// An engine whose own recording is on but records nothing, and whose Rewind status says why:
// the recording row on the Computers page shows the engine's words, not only a head. A toast
// that comes up meanwhile covers none of the page's controls.
TEST(AppScreens, TheRecordingRowSaysWhyTheEngineKeepsNothing) {
  const scripted_engine_t engine;
  ASSERT_TRUE(engine.ok());
  const std::string why = "Rewind may use 8 MB on this computer, so it keeps about 0 s at 720p30 and no clip fits.";
  engine.answer({
      {"/api/tallowfen/recording",
       {200, R"({"supported":true,"enabled":true,"recording":false,"reason":"unavailable","available_ms":0})"}},
      {"/api/tallowfen/rewind",
       {200, json{{"supported", true}, {"enabled", true}, {"seconds", 30}, {"recording", false},
                  {"reason", "memory"}, {"quality_notice", why}, {"qualities", json::array()},
                  {"rewinding", json::array()}, {"requests", json::array()}}.dump()}}});

  test::fake_cloud_service_t cloud;
  ASSERT_TRUE(cloud.ok()) << cloud.output();
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  session.add_environment("TALLOWFEN_CLOUD_URL=" + cloud.url());
  engine.serve(session);
  AppPage page;
  session.add_environment(page.environment());
  const auto app = session.launch({});
  const auto shows = [&] {
    return page.evaluate("document.body.innerText.slice(0, 2000)").value_or(page.error()) + "\n" +
           session.read(session.log_path());
  };
  ASSERT_TRUE(page.wait_until("!document.getElementById('welcome').hidden", 60s)) << shows();
  ASSERT_TRUE(sign_up(page, "Fen")) << shows();
  ASSERT_TRUE(put_codes_away(page)) << shows();
  ASSERT_TRUE(page.wait_until("!!document.querySelector('#host-recording:not([hidden]) .row__sub:not([hidden])')", 60s))
      << shows() << page.evaluate("document.getElementById('host-recording')?.outerHTML ?? 'no row'").value_or("");
  EXPECT_EQ(text_of(page, "#host-recording .row__title"), "\"Recording unavailable\"");
  EXPECT_EQ(text_of(page, "#host-recording .row__sub"), json(why).dump()) << shows();
  EXPECT_EQ(layout_of(page, "#host-recording .row__sub").value("inside", false), true);
  // The first Rewind notice, a toast of its own, put away as a user does.
  const std::string notice = "#toasts .toast[data-id='local-rewind-notice']";
  ASSERT_EQ(page.evaluate("document.querySelector(" + quoted(notice) +
                          " + ' .toast__close')?.click() ?? null"),
            "null");
  ASSERT_TRUE(page.wait_until("!document.querySelector('#toasts .toast')", 20s)) << shows();
  // A friend's invite comes up in a toast that waits for an answer: whole, and clear of the
  // Hosting switch and of every other control the page shows.
  const std::string account = cloud.world()["accounts"][0]["id"];
  const json invite{{"id", "iv-1"},
                    {"computer", {{"id", "c-wren"}, {"name", "Wren's den"}}},
                    {"from", {{"id", "305117"}, {"name", "Wren"}}},
                    {"expires_at", static_cast<std::int64_t>(std::time(nullptr)) + 3600}};
  cloud.add_invite(account, invite);
  ASSERT_TRUE(page.wait_until("document.getElementById('cloud')?.dataset.cloud === 'online'", 60s))
      << shows();
  cloud.push_event(account, {{"type", "invite"}, {"invite", invite}});
  const std::string invited = "#toasts .toast[data-kind='invite']";
  ASSERT_TRUE(
      page.wait_until("!!document.querySelector(" + quoted(invited) + ") && " + settled, 60s))
      << shows();
  const auto toast = shown_whole(page, invited);
  EXPECT_EQ(toast.value("faults", json("no answer")), json::array()) << toast;
  EXPECT_TRUE(has(toast.value("text", std::string{}), "Wren invites you to play on Wren's den"))
      << toast;
  const auto under = controls_under(page, "#toasts .toast");
  EXPECT_GE(under.value("boxes", 0), 1) << under;
  EXPECT_EQ(under.value("controls", json("no answer")), json::array()) << under;
  EXPECT_TRUE(window_picture(session, "Kestrove", picture_folder("TheRecordingRowSaysWhyTheEngineKeepsNothing") / "computers.png"));
  session.terminate(app);
}

// A first share as a user makes it, each text that says something read whole in the app's
// window: the Computers card's Link, the Invite sheet's Create & copy, the Clips sheet's
// Share link of the last 30 s and the clip editor's Copy link, clicked as a person clicks, put
// the links they have to make on the clipboard; a write the web view refuses is said to be
// so, and the toasts made while a sheet is open wait behind it to be read once it closes. A
// made link's line, the New link form's buttons, the People sheet's Rewind reason, the
// network check's explanation and the join field's error each show whole, inside the window.
// A network check that found none of its STUN servers says it learnt nothing of UDP.
TEST(AppScreens, AFirstShareCopiesTheLinksItMakesAndEachScreenShowsItsWordsWhole) {
  const scripted_engine_t engine;
  ASSERT_TRUE(engine.ok());
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const json made{{"id", "aaaaaaaaaaaaaaaa"}, {"label", "Game night"}, {"created", now - 180},
                  {"expires", now + 57 * 60 + 30}, {"max_viewers", 1}, {"active_viewers", 0},
                  {"role", "watch"},
                  {"permissions", {{"gamepad", false}, {"keyboard", false}, {"mouse", false},
                                   {"keyboard_as_controller", false}}},
                  {"require_approval", true}, {"personal", false}, {"downgraded", false}};
  const json invites{{"invites", {made}}, {"viewer_port", 47991}, {"max_viewers", 4},
                     {"active_viewers", 0}, {"webrtc_allowed", "wan"}, {"suggested_host", ""},
                     {"invite_link_policy", "runtime_reach"}, {"cloud_invites_available", false},
                     {"invite_link_available", true}, {"funnel", nullptr}};
  // The engine's answer to a new link: shown once, its address with it.
  const auto created = [&](const std::string& id, const std::string& label, const std::string& url) {
    auto invite = made;
    invite.update({{"id", id}, {"label", label}, {"expires", now + 3600}});
    return json{{"status", true}, {"invite", invite}, {"url", url}}.dump();
  };
  const std::string view_url = "https://127.0.0.1:47991/view#t=viewLinkCode0123456789";
  const std::string night_url = "https://127.0.0.1:47991/view#t=gameNightCode987654321";
  const std::string reason = "Rewind starts recording when a Kestrove player or a browser guest "
                             "watches, or when you record your own screen.";
  // The engine's check when no STUN server's name resolves.
  const std::string stun = "stun:stun.kestrove.invalid:3478";
  const json check{
      {"status", true},
      {"servers", {{{"server", stun}, {"family", "ipv4"}, {"error", "Could not resolve this server"}},
                   {{"server", stun}, {"family", "ipv6"}, {"error", "No IPv6 address for this server"}}}},
      {"public_ipv4", json::array()}, {"public_ipv6", json::array()}, {"ipv6", false},
      {"mapping", "unknown"}, {"verdict", "may_need_relay"},
      {"message", "May need relay. No STUN server answered: outgoing UDP may be blocked, or no STUN "
                  "server is set."}};
  // A guest's clip the engine holds in memory, which the clip editor may share.
  const json held{{"id", "cl-held-1"}, {"name", "clip-1"}, {"guest_name", "Ada"}, {"duration_ms", 20000},
                  {"height", 1080}, {"fps", 60}, {"bytes", 12 << 20}, {"in_memory", true}, {"held", true},
                  {"share_available", true}, {"created_unix_ms", now * 1000}};
  json answers{
      {"/api/config", {200, R"({"platform":"linux","version":"1.2.3","webrtc_allowed":"wan"})"}},
      {"/api/webrtc/invites", {200, invites.dump()}},
      {"/api/tallowfen/link", {200, R"({"state":"disabled"})"}},
      {"/api/tallowfen/rewind",
       {200, json{{"supported", true}, {"enabled", true}, {"seconds", 60}, {"recording", false},
                  {"quality_notice", reason}, {"qualities", json::array()},
                  {"rewinding", json::array()}, {"requests", json::array()}}.dump()}},
      {"/api/tallowfen/network-check", {200, check.dump()}},
      {"POST /api/webrtc/invites", {200, created("bbbbbbbbbbbbbbbb", "View link", view_url)}},
      {"/api/tallowfen/clips",
       {200, json{{"cloud_available", true}, {"clips", {held}}, {"save_local", false},
                  {"memory_mb", 12}}.dump()}},
      {"POST /api/tallowfen/clips", {200, R"({"status":true})"}},
      {"POST /api/tallowfen/clips/cl-held-1/hold", {200, json{{"clip", held}}.dump()}},
      {"POST /api/tallowfen/clips/cl-held-1/share", {200, R"({"status":true})"}}};
  engine.answer(answers);

  test::fake_cloud_service_t cloud;
  ASSERT_TRUE(cloud.ok()) << cloud.output();
  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  session.add_environment("TALLOWFEN_CLOUD_URL=" + cloud.url());
  engine.serve(session);
  AppPage page;
  session.add_environment(page.environment());
  const auto app = session.launch({});
  const auto shows = [&] {
    return page.evaluate("[document.querySelector('#sheet[open]')?.innerText ?? 'no sheet open', "
                         "document.body.innerText].join('\\n---\\n').slice(0, 3000)")
               .value_or(page.error()) +
           "\n" + session.read(session.log_path());
  };
  ASSERT_TRUE(page.wait_until(welcome_shown, 60s)) << shows();
  ASSERT_TRUE(sign_up(page, "Fen")) << shows();
  ASSERT_TRUE(put_codes_away(page)) << shows();
  const auto pictures = picture_folder("AFirstShareCopiesTheLinksItMakesAndEachScreenShowsItsWordsWhole");
  // Each box whole in the window, pictured as the user sees it.
  const auto whole = [&](const std::string& selector, const std::string& picture) {
    SCOPED_TRACE(selector);
    const auto seen = shown_whole(page, selector);
    EXPECT_EQ(seen.value("faults", json("no answer")), json::array()) << seen;
    // Pictured once the web view has drawn what was measured.
    page.evaluate("new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300))))");
    EXPECT_TRUE(window_picture(session, "Kestrove", pictures / picture));
    return seen.value("text", std::string{});
  };
  // Something else on the clipboard first, so that what the page copies shows.
  const auto other_text = session.home() / "other.txt";
  std::ofstream(other_text) << "something else";
  ASSERT_GT(session.x().spawn({"xclip", "-quiet", "-selection", "clipboard", other_text.string()}), 0);
  ASSERT_TRUE(session.wait_for([&] { return clipboard(session) == "something else"; }));

  // The Computers card's Link, the first share: the view link it makes is copied.
  ASSERT_TRUE(page.wait_until("!!document.getElementById('copy-link-button') &&"
                              " !document.getElementById('copy-link-button').disabled && " + settled,
                              60s))
      << shows();
  ASSERT_TRUE(pointer_click(session, page, "Kestrove", "#copy-link-button")) << shows();
  std::string copied;
  EXPECT_TRUE(session.wait_for([&] { return (copied = clipboard(session)) == view_url; })) << copied << shows();
  EXPECT_TRUE(page.wait_until("!!document.getElementById('view-link-card')", 20s)) << shows();
  EXPECT_EQ(page.evaluate("document.getElementById('host-block')?.textContent ?? null"), "null");

  // The Invite sheet: a made link's line whole, the New link form's buttons in view, and its
  // Create & copy copies the link it makes.
  ASSERT_TRUE(click(page, "#invite-button")) << shows();
  ASSERT_TRUE(page.wait_until(sheet_titled("Invite"), 20s)) << shows();
  ASSERT_TRUE(click(page, "#sheet[open] [data-key='link-options']")) << shows();
  const std::string line = "#sheet[open] [data-key='link:aaaaaaaaaaaaaaaa'] .row__sub";
  ASSERT_TRUE(page.wait_until("!!document.querySelector(" + quoted(line) + ") && " + settled, 20s)) << shows();
  EXPECT_TRUE(std::regex_match(whole(line, "link-row.png"), std::regex{"View only · [0-9]+m"}));
  ASSERT_TRUE(click(page, "#new-link-toggle")) << shows();
  ASSERT_TRUE(page.wait_until("!!document.getElementById('new-link-create') && " + settled, 20s)) << shows();
  whole("#new-link-cancel", "new-link.png");
  whole("#new-link-create", "new-link.png");
  answers["POST /api/webrtc/invites"] = {200, created("cccccccccccccccc", "Game night", night_url)};
  engine.answer(answers);
  ASSERT_TRUE(pointer_click(session, page, "Kestrove", "#new-link-create")) << shows();
  EXPECT_TRUE(session.wait_for([&] { return (copied = clipboard(session)) == night_url; })) << copied << shows();
  EXPECT_TRUE(page.wait_until("[...document.querySelectorAll('#toasts .toast')].some((t) =>"
                              " t.textContent.includes('Link copied · View only'))",
                              20s))
      << shows();
  ASSERT_TRUE(close_sheet(page)) << shows();

  // People & permissions: what Rewind keeps, and why nothing yet, to its last word.
  ASSERT_EQ(page.evaluate("window.tallowfen.openLive()"), "null") << page.error();
  const std::string rewind_line = "#live-rewind-row .row__sub";
  ASSERT_TRUE(page.wait_until("!!document.querySelector(" + quoted(rewind_line) + ") && " + settled, 30s)) << shows();
  EXPECT_EQ(whole(rewind_line, "people.png"), reason);
  ASSERT_TRUE(close_sheet(page)) << shows();

  // The network check: none of its servers found, so no word on UDP, and the reason whole.
  ASSERT_TRUE(click(page, "#tab-settings")) << shows();
  ASSERT_TRUE(click(page, "#settings-nav [data-pane='network']")) << shows();
  ASSERT_TRUE(click(page, "[data-key='network-check']")) << shows();
  const std::string verdict = "#network-direct .row__sub";
  ASSERT_TRUE(page.wait_until("document.querySelector(" + quoted(verdict) + ")?.textContent.startsWith('Unknown')", 30s))
      << shows();
  EXPECT_EQ(whole(verdict, "network-check.png"),
            "Unknown · None of the STUN servers could be found (their names don\u2019t resolve), so UDP "
            "wasn\u2019t tested.");

  // Clips, from the Host settings: Share link of the last 30 s makes a cloud clip and copies
  // its link. A press the web view does not count as the user's (a script's click) gets its
  // write refused: the sheet says the link was made and not copied, and the clipboard keeps
  // what it had. The toast with the link to copy by hand, made behind the sheet, waits there
  // past its time (2.6 s) to be read once the sheet is closed.
  const std::string clip_url = "https://127.0.0.1:9/c/lastThirtyCode0123";
  const auto status_says = [&](const std::string& id, const std::string& words) {
    return page.wait_until("document.getElementById(" + quoted(id) + ")?.textContent === " + quoted(words), 30s);
  };
  const auto cloud_clip = [&](const std::string& id, const std::string& url) {
    cloud.fail_next("POST /clips", 200,
                    {{"clip", {{"id", id}, {"kind", "single"}, {"audience", "link"}}}, {"url", url}});
  };
  ASSERT_TRUE(click(page, "#settings-nav [data-pane='host']")) << shows();
  ASSERT_TRUE(click(page, "#clips-settings-row")) << shows();
  ASSERT_TRUE(page.wait_until("!!document.getElementById('clips-share-last') && " + settled, 30s)) << shows();
  cloud_clip("cl-refused", clip_url);
  ASSERT_TRUE(click(page, "#clips-share-last")) << shows();
  EXPECT_TRUE(status_says("clips-status", "Link made \u00b7 not copied \u00b7 the clip uploads from memory")) << shows();
  EXPECT_EQ(clipboard(session), night_url);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(page.evaluate(toast_listed("Copy this link: " + clip_url)), "true") << shows();
  ASSERT_TRUE(page.wait_until("!document.getElementById('clips-share-last')?.disabled && " + settled, 20s)) << shows();
  cloud_clip("cl-last-30", clip_url);
  ASSERT_TRUE(pointer_click(session, page, "Kestrove", "#clips-share-last")) << shows();
  EXPECT_TRUE(session.wait_for([&] { return (copied = clipboard(session)) == clip_url; })) << copied << shows();
  EXPECT_TRUE(page.wait_until("document.getElementById('clips-status')?.textContent.startsWith('Link copied')", 20s))
      << shows();

  // The clip editor's Share link says the same of a refused write; its Copy link then copies
  // on a press. Closed, the toasts made behind the editor and behind Clips show, on top and
  // in the window.
  const std::string held_url = "https://127.0.0.1:9/c/heldClipCode012345";
  ASSERT_TRUE(click(page, "#clip-cl-held-1 button")) << shows();
  ASSERT_TRUE(page.wait_until(sheet_titled("Your clip") + " && !document.getElementById('clip-share')?.disabled", 30s))
      << shows();
  cloud_clip("cl-held-share", held_url);
  ASSERT_TRUE(click(page, "#clip-share")) << shows();
  EXPECT_TRUE(status_says("clip-status", "Link made \u00b7 not copied \u00b7 uploads from memory")) << shows();
  EXPECT_EQ(clipboard(session), clip_url);
  ASSERT_TRUE(page.wait_until("document.getElementById('clip-share')?.textContent.trim() === 'Copy link' && " + settled, 20s))
      << shows();
  ASSERT_TRUE(pointer_click(session, page, "Kestrove", "#clip-share")) << shows();
  EXPECT_TRUE(session.wait_for([&] { return (copied = clipboard(session)) == held_url; })) << copied << shows();
  const std::vector<std::string> held_back{"Copy this link: " + clip_url, "Copy this link: " + held_url};
  for (const auto& words : held_back) {
    ASSERT_EQ(page.evaluate(watch_toast(words)), "true") << page.error();
  }
  ASSERT_TRUE(close_sheet(page)) << shows();
  for (const auto& words : held_back) {
    SCOPED_TRACE(words);
    const std::string seen = "window.toastsSeen?.[" + quoted(words) + "]";
    ASSERT_TRUE(page.wait_until("!!" + seen, 20s)) << shows();
    const auto toast = json::parse(page.evaluate(seen).value_or("null"), nullptr, false);
    EXPECT_EQ(toast.value("inside", false), true) << toast;
    EXPECT_EQ(toast.value("on_top", false), true) << toast;
  }
  EXPECT_TRUE(window_picture(session, "Kestrove", pictures / "toasts-after-sheet.png"));

  // The join field at the foot of the Computers view: its error shows in the window.
  ASSERT_TRUE(click(page, "#tab-computers")) << shows();
  ASSERT_TRUE(click(page, "#join-open")) << shows();
  ASSERT_TRUE(type_into(page, "#join-input", "nonsense here"));
  ASSERT_TRUE(click(page, "#join-go")) << shows();
  ASSERT_TRUE(page.wait_until("!document.getElementById('join-error').hidden", 20s)) << shows();
  EXPECT_EQ(whole("#join-error", "join-error.png"), "That doesn\u2019t look like a Kestrove link or an #ID.");
  session.terminate(app);
}

} // namespace
