// The viewer page as a friend uses it, against the engine on an X desktop with a sound server,
// in the browser-room namespace (the test program runs under run_in_room_netns.sh): the host
// makes an invite on the local API as the desktop app does, a headless browser opens the link,
// the guest types a name and presses Join, the host lets it in on the local API, and the page
// plays by its own means, nothing added to it. In Chromium and in Firefox ESR it decodes the
// host's desktop and sound, and a screenshot of the page shows the desktop; a guest given
// keyboard and mouse types and clicks through the page onto the desktop, whose picture fits
// the window, and a watcher reaches nothing; two friends watch at once and leave by the page;
// the owner's page sends its microphone; and when the engine is killed the page says the host
// is gone, and once it is back, in both browsers, the page's way back to the link's join step
// (its name field holding what the host keeps of a name) plays again. A guest asks on its
// page to point and draw, is granted, and its stroke shows on the host screen; a clip asked
// for on the page is saved (in Chromium and in Firefox ESR), and the owner's page trims one
// through the owner routes. A key held when the tab goes behind another is let go at the host
// (in both browsers); in touch mode a tap clicks the desktop, or with Draw on draws, on the
// host screen and on the page.
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <child_process.h>
#include <cloud_service.h>
#include <engine_host.h>
#include <eventually.h>
#include <fake_cloud.h>
#include <image_psnr.h>
#include <link_server.h>
#include <nlohmann/json.hpp>
#include <pulse_session.h>
#include <x_event_recorder.h>
#include <x_picture.h>
#include <viewer_page_host.h>
#include <x_session.h>

#include "driver_result.h"
#include "viewer_page_rig.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::literals;

namespace {

constexpr int desktop_width = 1280;
constexpr int desktop_height = 720;
// The host's address in the room's network, where the friend's browser reaches it.
constexpr const char* room_address = "10.231.0.1";

// The rows of the picture between the two fractions of its height.
tf::testsupport::rgb_image_t crop_rows(const tf::testsupport::rgb_image_t& image, double from, double to) {
  tf::testsupport::rgb_image_t out;
  const int first = std::clamp(static_cast<int>(std::ceil(from * image.height)), 0, image.height);
  const int last = std::clamp(static_cast<int>(std::floor(to * image.height)), first, image.height);
  out.width = image.width;
  out.height = last - first;
  out.pixels.assign(image.pixels.begin() + static_cast<std::ptrdiff_t>(first) * image.width,
                    image.pixels.begin() + static_cast<std::ptrdiff_t>(last) * image.width);
  return out;
}

// The luma PSNR of a driver's screenshot step against the host's picture: the part of the
// picture that no bar or control of the page covers, and the same part of the host's picture.
// NaN when the screenshot cannot be read or the page covers half its picture.
double shown_psnr(const json& shot, const tf::testsupport::rgb_image_t& reference) {
  const auto shown = test::read_png(shot.value("file", std::string{}));
  if (shown.empty() || !shot["place"].is_object()) {
    return std::nan("");
  }
  const auto& p = shot["place"]["picture"];
  const auto& clear = shot["place"]["clear"];
  const tf::testsupport::rect_t area{static_cast<int>(std::ceil(clear[0].get<double>())),
                                     static_cast<int>(std::ceil(clear[1].get<double>())),
                                     static_cast<int>(std::floor(clear[2].get<double>())),
                                     static_cast<int>(std::floor(clear[3].get<double>()))};
  if (area.height <= p[3].get<double>() / 2) {
    return std::nan("");
  }
  const auto fraction = [&](double at) { return (at - p[1].get<double>()) / p[3].get<double>(); };
  const auto seen = crop_rows(reference, fraction(area.y), fraction(area.y + area.height));
  return tf::testsupport::luma_psnr(seen, shown, area);
}

// The engine on an X desktop that shows the detailed test picture in a window recording what
// reaches it, with a sound server playing a tone, enrolled with the suite's link server so
// that the owner can come with a ticket of the suite's fake cloud.
class viewer_page_user_e2e : public test::viewer_page_rig_t {
protected:
  void SetUp() override {
    if (const auto missing = cannot_run(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
    ASSERT_NO_FATAL_FAILURE(start_desktop(desktop_width, desktop_height));
    recorder = std::make_unique<tf::testsupport::x_event_recorder_t>(desktop->display(),
                                                                     desktop_width, desktop_height);
    ASSERT_TRUE(recorder->ok());
    ASSERT_TRUE(tf::testsupport::show_test_picture(desktop->display(), recorder->window()));
    ASSERT_NO_FATAL_FAILURE(start_sound());
    tone = pulse->play_tone(440, 600, 0.4);
    ASSERT_GT(tone, 0);
    ASSERT_NO_FATAL_FAILURE(make_host("h-1"));
    start_engine();
  }

  void TearDown() override {
    stop_host();
    if (pulse && tone > 0) {
      pulse->stop(tone);
    }
    pulse.reset();
    recorder.reset();
    desktop.reset();
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(host->base_port() + 2); }

  // An invite link made as the desktop app makes one for this computer's address in the home
  // network (the room's).
  std::string make_invite(const std::string& label, bool approval) {
    const auto url = page->make_invite(label, approval, room_address);
    EXPECT_TRUE(url.starts_with("https://" + std::string{room_address} + ":" +
                                std::to_string(host->base_port() + 2) + "/view#t="))
        << url;
    return url;
  }

  // The host lets the waiting guest in, with a role when given.
  void admit(const std::string& name, const std::string& role = {}) {
    ASSERT_NE(page->admit(name, role), 0) << name << " was not let in\n" << host->output();
  }

  static json wait_step(test::child_process_t& driver, int n) {
    return test::viewer_page_host_t::wait_step(driver, n);
  }

  // A guest asks for a clip on its page in the browser, the host allows it, and the guest saves it.
  void ask_for_a_clip_and_save_it(const std::string& browser);

  std::unique_ptr<tf::testsupport::x_event_recorder_t> recorder;
  pid_t tone = -1;
};

struct browser_case_t {
  std::string browser;
  std::string path; // the page's way of playing there
};

void PrintTo(const browser_case_t& c, std::ostream* out) {
  *out << c.browser;
}

class viewer_page_browser_e2e : public viewer_page_user_e2e,
                                public ::testing::WithParamInterface<browser_case_t> {};

} // namespace

// Joined by the link, let in by the host: the page plays the desktop's picture and sound on
// the browser's own path, and its screenshot shows the desktop. A key the guest holds down
// when its tab goes behind another is let go at the host then.
TEST_P(viewer_page_browser_e2e, a_guest_joins_by_link_is_let_in_sees_and_hears_the_desktop_and_lets_go_when_hidden) {
  const auto& c = GetParam();
  if (c.browser == "firefox" && !fs::exists(TF_FIREFOX_PATH)) {
    GTEST_SKIP() << "firefox-esr is missing";
  }
  const auto url = make_invite("Friends", true);
  const json steps = json::array({
      {{"do", "join"}, {"url", url}, {"name", "Wren"}},
      {{"do", "words"}, {"text", "Waiting for the host"}, {"timeout_ms", 30000}},
      {{"do", "frames"}, {"over", 60}, {"timeout_ms", 120000}},
      {{"do", "audio"}, {"over", 0}, {"timeout_ms", 30000}},
      {{"do", "shot"}, {"file", "page.png"}},
      {{"do", "stats"}},
      {{"do", "go"}, {"file", "hold"}},
      {{"do", "key_down"}, {"key", "a"}},
      {{"do", "go"}, {"file", "pressed"}},
      {{"do", "hide"}},
      {{"do", "go"}, {"file", "released"}},
      {{"do", "show"}},
      {{"do", "key_up"}, {"key", "a"}},
      {{"do", "pause"}, {"ms", 500}},
  });
  // A viewport with room for the picture at its own size, so that what the screenshot compares
  // is the stream and not the page's scaling of it.
  auto driver = start_driver(c.browser, steps, "wren", json::array(), "1400x1000");
  ASSERT_FALSE(wait_step(*driver, 1).is_discarded()) << why(*driver);
  EXPECT_EQ(test::driver_step(driver->output(), 1)["ok"], true) << why(*driver);
  admit("Wren", "keyboard_mouse");

  auto played = wait_step(*driver, 2);
  ASSERT_TRUE(played.is_object()) << why(*driver);
  EXPECT_EQ(played["ok"], true) << played.dump() << "\n" << why(*driver);
  EXPECT_EQ(played["stats"]["path"], c.path) << played.dump();
  auto heard = wait_step(*driver, 3);
  ASSERT_TRUE(heard.is_object()) << why(*driver);
  EXPECT_EQ(heard["ok"], true) << heard.dump() << "\n" << why(*driver);

  // The host's own picture of the same moment: the desktop does not change.
  auto shot = wait_step(*driver, 4);
  const auto reference = tf::testsupport::grab_window(desktop->display());
  ASSERT_TRUE(shot.is_object()) << why(*driver);
  ASSERT_FALSE(reference.empty());
  ASSERT_TRUE(shot["place"].is_object()) << shot.dump();
  EXPECT_EQ(shot["place"], shot["after"]) << "the picture moved while it was taken";
  const double psnr = shown_psnr(shot, reference);
  RecordProperty("luma_psnr_db", std::to_string(psnr));
  EXPECT_GT(psnr, 25) << "picture " << shot["place"].dump();

  // Held, the key is down at the host (which repeats it), until the tab goes behind another.
  recorder->take(0, 0ms);
  test::write_text(host->home() / "hold", "go");
  ASSERT_FALSE(wait_step(*driver, 7).is_discarded()) << why(*driver);
  const auto pressed = recorder->take(1, 20s);
  EXPECT_EQ(pressed.empty() ? "" : pressed.front(), "press a") << why(*driver);
  test::write_text(host->home() / "pressed", "go");
  ASSERT_FALSE(wait_step(*driver, 9).is_discarded()) << why(*driver);
  const auto up = [&] { return tf::testsupport::keys_down(desktop->display()).empty(); };
  EXPECT_TRUE(tf::testsupport::eventually(up, 20s, 100ms)) << "the hidden tab's key is down at the host\n"
                                                          << why(*driver);
  recorder->take(0, 1s);
  test::write_text(host->home() / "released", "go");
  ASSERT_TRUE(driver->wait(60s).has_value()) << why(*driver);
  // Nothing came of it afterwards, the key's own release behind the page neither.
  EXPECT_EQ(recorder->take(0, 0ms), std::vector<std::string>{});
  EXPECT_EQ(tf::testsupport::keys_down(desktop->display()), std::vector<std::string>{});
  const auto result = test::driver_result(driver->output());
  ASSERT_TRUE(result.is_object()) << why(*driver);
  EXPECT_EQ(result["problems"], json::array()) << result["problems"].dump();
  // A guest who is not the owner is offered no microphone, and the host hears none of it.
  for (const auto& step : result["steps"]) {
    EXPECT_FALSE(test::contains(step.value("words", ""), "Send my microphone")) << step.dump();
  }
  EXPECT_FALSE(test::contains(host->output(), "Owner mic: Wren")) << host->output();
}

INSTANTIATE_TEST_SUITE_P(browsers, viewer_page_browser_e2e,
                         ::testing::Values(browser_case_t{"chromium", "webrtc"},
                                           // Without the downloadable H.264 plugin (no internet
                                           // here) the page plays over its WebSocket.
                                           browser_case_t{"firefox", "websocket"}),
                         [](const auto& info) { return info.param.browser; });

// A guest the host gives keyboard and mouse types and clicks through the page, and the desktop
// gets it where the guest pointed; a watcher's clicks and keys on its page reach nothing.
TEST_F(viewer_page_user_e2e, a_guest_with_keyboard_and_mouse_plays_and_a_watcher_reaches_nothing) {
  const auto url = make_invite("Friends", true);
  const auto playing_steps = [&](const std::string& name) {
    return json::array({
        {{"do", "join"}, {"url", url}, {"name", name}},
        {{"do", "frames"}, {"over", 30}, {"timeout_ms", 120000}},
        {{"do", "click_picture"}, {"at", {0.25, 0.5}}},
        {{"do", "type"}, {"text", "ab"}},
        {{"do", "place"}},
    });
  };
  auto player = start_driver("chromium", playing_steps("Pia"), "pia");
  admit("Pia", "keyboard_mouse");
  auto played = wait_step(*player, 1);
  ASSERT_TRUE(played.is_object()) << why(*player);
  ASSERT_EQ(played["ok"], true) << played.dump() << "\n" << why(*player);
  ASSERT_FALSE(wait_step(*player, 4).is_discarded()) << why(*player);
  // Each device keeps its own order; the host may let a left release wait a moment.
  auto events = recorder->take(6, 20s);
  std::vector<std::string> buttons, keys;
  for (const auto& e : events) {
    (e.starts_with("button") ? buttons : keys).push_back(e);
  }
  EXPECT_EQ(buttons, (std::vector<std::string>{"button 1 down", "button 1 up"})) << why(*player);
  EXPECT_EQ(keys, (std::vector<std::string>{"press a", "release a", "press b", "release b"}))
      << why(*player);
  // The desktop's picture shows whole in the 1280x800 window, its shape kept.
  const auto placed = test::driver_step(player->output(), 4);
  ASSERT_TRUE(placed["place"].is_object()) << placed.dump();
  const auto& picture = placed["place"]["picture"];
  EXPECT_GE(picture[0].get<double>(), 0) << placed.dump();
  EXPECT_GE(picture[1].get<double>(), 0) << placed.dump();
  EXPECT_LE(picture[0].get<double>() + picture[2].get<double>(), placed["viewport"][0].get<double>() + 0.5)
      << placed.dump();
  EXPECT_LE(picture[1].get<double>() + picture[3].get<double>(), placed["viewport"][1].get<double>() + 0.5)
      << placed.dump();
  EXPECT_NEAR(picture[2].get<double>() / picture[3].get<double>(),
              placed["place"]["size"][0].get<double>() / placed["place"]["size"][1].get<double>(), 0.01)
      << placed.dump();
  ASSERT_TRUE(player->wait(60s).has_value()) << why(*player);

  auto watcher = start_driver("chromium", playing_steps("Wren"), "wren");
  admit("Wren");
  played = wait_step(*watcher, 1);
  ASSERT_TRUE(played.is_object()) << why(*watcher);
  ASSERT_EQ(played["ok"], true) << played.dump() << "\n" << why(*watcher);
  ASSERT_FALSE(wait_step(*watcher, 4).is_discarded()) << why(*watcher);
  EXPECT_EQ(recorder->take(1, 3s), std::vector<std::string>{}) << why(*watcher);
  ASSERT_TRUE(watcher->wait(60s).has_value()) << why(*watcher);
}

// The owner's page, opened as the desktop app's join window opens it, sends the browser's
// microphone (Chromium's fake capture playing a 440 Hz tone) and the host's microphone hub
// takes it as the owner's.
TEST_F(viewer_page_user_e2e, the_owners_page_sends_its_microphone) {
  const auto wav = host->home() / "tone.wav";
  test::shell_output("sox -n -r 48000 -c 1 -b 16 '" + wav.string() + "' synth 30 sine 440 vol 0.5");
  ASSERT_TRUE(fs::exists(wav));
  const auto ticket = owner_join_ticket("h-1", "jti-owner-mic-page", 600);
  const auto joined = test::shell_output(
      "curl -sk --max-time 30 -X POST -H 'Authorization: Bearer " + ticket +
      "' -H 'Content-Type: application/json' --data-binary '{}' '" + base() + "/guest/join'");
  const auto guest = json::parse(joined, nullptr, false);
  ASSERT_TRUE(guest.is_object() && guest.contains("session_token")) << joined;
  const auto url = base() + "/view?s=" + guest["session_token"].get<std::string>() +
                   "&g=" + guest["id"].get<std::string>();
  const json steps = json::array({
      {{"do", "open"}, {"url", url}},
      {{"do", "frames"}, {"over", 10}, {"timeout_ms", 120000}},
      {{"do", "click"}, {"words", "Send my microphone"}},
      {{"do", "go"}, {"file", "heard"}},
  });
  const json flags = json::array({"--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                                  "--use-file-for-fake-audio-capture=" + wav.string()});
  auto driver = start_driver("chromium", steps, "olga", flags);
  auto clicked = wait_step(*driver, 2);
  ASSERT_TRUE(clicked.is_object()) << why(*driver);
  EXPECT_EQ(clicked["ok"], true) << clicked.dump() << "\n" << why(*driver);
  EXPECT_TRUE(host->process()->wait_for_output("Owner mic: Olga (browser) connected", 30s)) << why(*driver);
  // The hub hears the owner speak.
  json mic;
  EXPECT_TRUE(tf::testsupport::eventually(
      [&] {
        mic = page->app("GET", "/api/tallowfen/audio").body;
        const auto speaking = mic.is_object() ? mic["mic"].value("speaking", json::array()) : json::array();
        return std::find(speaking.begin(), speaking.end(), "Olga (browser)") != speaking.end();
      },
      30s))
      << mic.dump();
  test::write_text(host->home() / "heard", "go");
  ASSERT_TRUE(driver->wait(60s).has_value()) << why(*driver);
}

// The engine killed while the page plays: the page says it lost the host within five seconds.
// The engine back, it knows the guest no more and the page says the session ended, with a
// button back to the link's join step, the name kept there; joining again asks the host again
// (the invite wants approval), and once let in the page plays. The name field holds what the
// host keeps of a name: of 27 characters in 33 bytes of UTF-8 the last does not fit.
TEST_P(viewer_page_browser_e2e, the_engine_restarted_under_the_page_the_guest_joins_again_from_it) {
  const auto& c = GetParam();
  if (c.browser == "firefox" && !fs::exists(TF_FIREFOX_PATH)) {
    GTEST_SKIP() << "firefox-esr is missing";
  }
  const auto url = make_invite("Friends", true);
  const std::string typed = "Zoë Ødegård-Bjørnstad Åsheï";
  const std::string kept = "Zoë Ødegård-Bjørnstad Åshe";
  const auto join_step_shows_kept =
      "!document.getElementById('invite').hidden && document.getElementById('name').value === " +
      json(kept).dump();
  const json steps = json::array({
      {{"do", "open"}, {"url", url}},
      {{"do", "click"}, {"selector", "#name"}},
      {{"do", "type"}, {"text", typed}},
      {{"do", "until"}, {"js", join_step_shows_kept}},
      {{"do", "click"}, {"selector", "#join"}},
      {{"do", "words"}, {"text", "Waiting for the host"}, {"timeout_ms", 30000}},
      {{"do", "frames"}, {"over", 30}, {"timeout_ms", 120000}},
      {{"do", "words"}, {"text", "You're in, " + kept + "."}},
      {{"do", "go"}, {"file", "killed"}},
      {{"do", "words"}, {"text", "Lost the host"}, {"timeout_ms", 30000}},
      {{"do", "go"}, {"file", "back"}},
      {{"do", "words"}, {"text", "This guest session has ended."}, {"timeout_ms", 60000}},
      {{"do", "click"}, {"words", "Join again"}},
      {{"do", "until"}, {"js", join_step_shows_kept}},
      {{"do", "click"}, {"selector", "#join"}},
      {{"do", "words"}, {"text", "Waiting for the host"}, {"timeout_ms", 30000}},
      {{"do", "frames"}, {"over", 30}, {"timeout_ms", 120000}},
      {{"do", "stats"}},
  });
  auto driver = start_driver(c.browser, steps, "zoe");
  auto field = wait_step(*driver, 3);
  ASSERT_TRUE(field.is_object()) << why(*driver);
  EXPECT_EQ(field["ok"], true) << "the field holds more than the host keeps\n" << why(*driver);
  ASSERT_EQ(wait_step(*driver, 5)["ok"], true) << why(*driver);
  admit(kept);
  auto played = wait_step(*driver, 6);
  ASSERT_TRUE(played.is_object()) << why(*driver);
  ASSERT_EQ(played["ok"], true) << played.dump() << "\n" << why(*driver);
  EXPECT_EQ(played["stats"]["path"], c.path) << played.dump();
  EXPECT_EQ(wait_step(*driver, 7)["ok"], true) << why(*driver);

  host->process()->signal(SIGKILL);
  const auto killed_at = test::epoch_ms();
  host->process()->wait(20s);
  test::write_text(host->home() / "killed", "go");
  auto lost = wait_step(*driver, 9);
  ASSERT_TRUE(lost.is_object()) << why(*driver);
  ASSERT_EQ(lost["ok"], true) << lost.dump() << "\n" << why(*driver);
  EXPECT_LE(lost["said_at"].get<std::int64_t>() - killed_at, 5000) << lost.dump();

  host->release_lease();
  start_engine();
  test::write_text(host->home() / "back", "go");
  auto ended = wait_step(*driver, 11);
  ASSERT_TRUE(ended.is_object()) << why(*driver);
  ASSERT_EQ(ended["ok"], true) << ended.dump() << "\n" << why(*driver);
  EXPECT_EQ(wait_step(*driver, 12)["ok"], true) << "no way back to the join step\n" << why(*driver);
  EXPECT_EQ(wait_step(*driver, 13)["ok"], true) << "the join step lost the name\n" << why(*driver);
  ASSERT_EQ(wait_step(*driver, 15)["ok"], true) << "the host was not asked again\n" << why(*driver);
  admit(kept);
  auto again = wait_step(*driver, 16);
  ASSERT_TRUE(again.is_object()) << why(*driver);
  EXPECT_EQ(again["ok"], true) << again.dump() << "\n" << why(*driver);
  EXPECT_EQ(again["stats"]["path"], c.path) << again.dump();
  // The page's latency figures are means of the last seconds, not sums that grow with play.
  const auto figures = wait_step(*driver, 17)["stats"];
  for (const char* mean : {"capture_to_present_ms", "capture_to_receive_ms", "jitter_buffer_ms"}) {
    ASSERT_TRUE(figures[mean].is_null() || figures[mean].is_number()) << mean << " " << figures.dump();
    if (figures[mean].is_number()) {
      EXPECT_GE(figures[mean].get<double>(), 0.0) << mean << " " << figures.dump();
      EXPECT_LT(figures[mean].get<double>(), 1000.0) << mean << " " << figures.dump();
    }
  }
  ASSERT_TRUE(driver->wait(60s).has_value()) << why(*driver);
}

// Two friends watch at once by the same link, each page a viewer of its own, and leaving by
// the page's Leave button ends both viewers on the host.
TEST_F(viewer_page_user_e2e, two_friends_watch_at_once_and_leave_by_the_page) {
  const auto url = make_invite("Friends", false);
  const auto steps = [&](const std::string& name) {
    return json::array({
        {{"do", "join"}, {"url", url}, {"name", name}},
        {{"do", "frames"}, {"over", 60}, {"timeout_ms", 120000}},
        {{"do", "go"}, {"file", "leave"}},
        {{"do", "click"}, {"words", "Leave"}},
        {{"do", "words"}, {"text", "You left."}},
    });
  };
  auto wren = start_driver("chromium", steps("Wren"), "wren");
  auto ash = start_driver("chromium", steps("Ash"), "ash");
  for (auto* driver : {wren.get(), ash.get()}) {
    const auto played = wait_step(*driver, 1);
    ASSERT_TRUE(played.is_object()) << why(*driver);
    EXPECT_EQ(played["ok"], true) << played.dump() << "\n" << why(*driver);
    EXPECT_EQ(played["stats"]["path"], "webrtc") << played.dump();
  }
  // Each page is a viewer of its own on the host.
  const auto log = host->output();
  std::size_t streaming = 0;
  for (auto at = log.find("]: streaming from encode "); at != std::string::npos;
       at = log.find("]: streaming from encode ", at + 1)) {
    ++streaming;
  }
  EXPECT_EQ(streaming, 2u) << log;
  test::write_text(host->home() / "leave", "go");
  for (auto* driver : {wren.get(), ash.get()}) {
    const auto left = wait_step(*driver, 4);
    ASSERT_TRUE(left.is_object()) << why(*driver);
    EXPECT_EQ(left["ok"], true) << left.dump();
  }
  EXPECT_TRUE(tf::testsupport::eventually([&] {
    const auto out = host->output();
    std::size_t n = 0;
    for (auto at = out.find("]: disconnected"); at != std::string::npos; at = out.find("]: disconnected", at + 1)) {
      ++n;
    }
    return n == 2;
  })) << host->output();
  ASSERT_TRUE(wren->wait(60s).has_value());
  ASSERT_TRUE(ash->wait(60s).has_value());
}

namespace {

// The participants' palette, by colour index & 7; index 0 is the host's.
constexpr std::uint32_t coach_palette[8] = {0xB7B5FF, 0x7CC4FF, 0x5FD4C4, 0xF2C66D,
                                            0xF39AD1, 0xB5E07A, 0xF4A57E, 0xC3C8DE};

bool near_palette(std::uint32_t rgb) {
  for (std::size_t i = 1; i < std::size(coach_palette); ++i) {
    bool near = true;
    for (int shift : {16, 8, 0}) {
      near = near && std::abs(static_cast<int>((rgb >> shift) & 0xFF) -
                              static_cast<int>((coach_palette[i] >> shift) & 0xFF)) <= 24;
    }
    if (near) {
      return true;
    }
  }
  return false;
}

// Pixels of the row at fraction fy of the desktop, between fractions x0 and x1, that show a
// guest's colour now and did not before.
int marked_pixels(const tf::testsupport::rgb_image_t& before, const tf::testsupport::rgb_image_t& now,
                  double fy, double x0, double x1) {
  if (before.empty() || now.empty()) {
    return 0;
  }
  int marked = 0;
  const int y = static_cast<int>(fy * now.height);
  for (int x = static_cast<int>(x0 * now.width); x < static_cast<int>(x1 * now.width); ++x) {
    for (int dy = -3; dy <= 3; ++dy) {
      if (near_palette(now.at(x, y + dy)) && !near_palette(before.at(x, y + dy))) {
        ++marked;
        break;
      }
    }
  }
  return marked;
}

// Where the guest's colour shows along the stroke's span, row by row (a tenth of the height
// around its middle): a stroke drawn whole but off its row shows here, a short one does not.
std::string stroke_rows(const tf::testsupport::rgb_image_t& before, const tf::testsupport::rgb_image_t& now) {
  std::string out = "marked by row:";
  if (now.empty()) {
    return out + " no picture";
  }
  const int mid = now.height / 2;
  int first = -1, last = -1;
  for (int x = 0; x < now.width; ++x) {
    if (marked_pixels(before, now, static_cast<double>(mid) / now.height, static_cast<double>(x) / now.width,
                      static_cast<double>(x + 1) / now.width) > 0) {
      first = first < 0 ? x : first;
      last = x;
    }
  }
  out += " (row " + std::to_string(mid) + " from x " + std::to_string(first) + " to " + std::to_string(last) + ")";
  for (int y = now.height * 45 / 100; y <= now.height * 55 / 100; y += 4) {
    if (const int n = marked_pixels(before, now, static_cast<double>(y) / now.height, 0.2, 0.8); n > 0) {
      out += " " + std::to_string(y) + ":" + std::to_string(n);
    }
  }
  return out;
}

} // namespace

// A guest without the right asks on its page to point and draw and is told the host was
// asked; asking again at once is refused for ten seconds; the host grants it on the local API
// and the page's tools appear; the guest draws across the picture on its page and the host's
// coach overlay shows the stroke on the host screen; the page lists the people in the stream.
TEST_F(viewer_page_user_e2e, a_guest_asks_to_draw_is_granted_and_its_stroke_shows_on_the_host_screen) {
  ASSERT_TRUE(host->process()->wait_for_output("Coach: host overlay ready", 30s)) << host->output();
  const auto url = make_invite("Friends", false);
  const json steps = json::array({
      {{"do", "join"}, {"url", url}, {"name", "Ivy"}},
      {{"do", "frames"}, {"over", 10}, {"timeout_ms", 120000}},
      {{"do", "click"}, {"words", "Ask to point and draw"}},
      {{"do", "words"}, {"text", "waiting for an answer"}},
      {{"do", "click"}, {"words", "Ask to point and draw"}},
      {{"do", "words"}, {"text", "Try again in 10 s"}},
      {{"do", "go"}, {"file", "granted"}},
      {{"do", "words"}, {"text", "You can point and draw."}},
      {{"do", "click"}, {"selector", "button[data-coach=draw]"}},
      {{"do", "drag_picture"}, {"from", {0.3, 0.5}}, {"to", {0.7, 0.5}}, {"steps", 40}},
      {{"do", "go"}, {"file", "seen"}},
      {{"do", "click"}, {"selector", "details.people summary"}},
      {{"do", "words"}, {"text", "Ivy · Guest (you)"}},
  });
  const auto before = tf::testsupport::grab_window(desktop->display());
  ASSERT_FALSE(before.empty());
  auto driver = start_driver("chromium", steps, "ivy");
  auto asked = wait_step(*driver, 3);
  ASSERT_TRUE(asked.is_object()) << why(*driver);
  EXPECT_EQ(asked["ok"], true) << asked.dump() << "\n" << why(*driver);
  // The host sees the ask.
  const auto ivy = page->guest_named("Ivy", "admitted");
  ASSERT_TRUE(ivy.is_object()) << host->output();
  auto limited = wait_step(*driver, 5);
  ASSERT_TRUE(limited.is_object()) << why(*driver);
  EXPECT_EQ(limited["ok"], true) << limited.dump() << "\n" << why(*driver);
  // The host's list shows the guest asking to draw.
  const auto asking = page->guest_named("Ivy", "admitted");
  EXPECT_EQ(asking["coach"].value("asks_draw", false), true) << asking.dump();

  const auto granted = page->app("POST", "/api/tallowfen/guests/" + ivy["id"].get<std::string>(),
                                 {{"action", "set_permissions"}, {"permissions", {{"point_draw", true}}}});
  ASSERT_EQ(granted.status, 200) << granted.body.dump();
  test::write_text(host->home() / "granted", "go");
  auto tools = wait_step(*driver, 7);
  ASSERT_TRUE(tools.is_object()) << why(*driver);
  EXPECT_EQ(tools["ok"], true) << tools.dump() << "\n" << why(*driver);
  auto drawn = wait_step(*driver, 9);
  ASSERT_TRUE(drawn.is_object()) << why(*driver);
  ASSERT_EQ(drawn["ok"], true) << drawn.dump() << "\n" << why(*driver);
  // The stroke across the middle of the desktop, in the guest's colour, on the host screen.
  int marked = 0;
  tf::testsupport::rgb_image_t shown;
  EXPECT_TRUE(tf::testsupport::eventually(
      [&] {
        shown = tf::testsupport::grab_window(desktop->display());
        marked = marked_pixels(before, shown, 0.5, 0.3, 0.7);
        return marked > desktop_width / 5;
      },
      10s, 50ms))
      << marked << " pixels of the stroke's row marked; " << stroke_rows(before, shown)
      << "\nthe drag: " << drawn.dump() << "\nthe guest's marks as the host counts them: "
      << page->guest_named("Ivy", "admitted").value("coach", json{}).dump() << "\n"
      << why(*driver);
  test::write_text(host->home() / "seen", "go");
  // The people in the stream, the page's own entry marked.
  auto people = wait_step(*driver, 12);
  ASSERT_TRUE(people.is_object()) << why(*driver);
  EXPECT_EQ(people["ok"], true) << people.dump();
  ASSERT_TRUE(driver->wait(60s).has_value()) << why(*driver);
  const auto result = test::driver_result(driver->output());
  ASSERT_TRUE(result.is_object()) << why(*driver);
  // The browser logs the second ask's 429 as a failed load; it is the answer the page shows.
  json problems = json::array();
  for (const auto& problem : result["problems"]) {
    if (!test::contains(problem.get<std::string>(), "status of 429 (Too Many Requests)")) {
      problems.push_back(problem);
    }
  }
  EXPECT_EQ(problems, json::array()) << result["problems"].dump();
}

namespace {

// What ffprobe reads of a file: its streams and format, null when it reads nothing.
json probe(const fs::path& file) {
  return json::parse(
      test::shell_output("ffprobe -v error -show_streams -show_format -of json '" + file.string() + "'"),
      nullptr, false);
}

bool has_video(const json& probed) {
  for (const auto& stream : probed.value("streams", json::array())) {
    if (stream.value("codec_type", "") == "video") {
      return true;
    }
  }
  return false;
}

// The file the browser said it wrote in a driver's "download" step, in the user's download
// folder; empty when it wrote none.
fs::path downloaded(const json& step, const fs::path& home) {
  for (const auto& d : step.value("downloads", json::array())) {
    if (d.value("state", "") == "completed") {
      return home / "downloads" / d.value("name", std::string{});
    }
  }
  return {};
}

} // namespace

// With rewind recording, a guest asks on its page for a clip of the last moments; the host
// allows it on the local API; the guest saves the delivered clip from its page, the browser
// writes it into the user's download folder, and ffprobe reads a picture in it. The page says
// "Clip saved." only once the guest's Save handed the whole file to the browser, and the
// browser is kept open until the test has read the file it wrote.
void viewer_page_user_e2e::ask_for_a_clip_and_save_it(const std::string& browser) {
  host->release_lease();
  host->stop();
  host->add_option("rewind_seconds=30");
  start_engine();
  const auto url = make_invite("Friends", false);
  const json steps = json::array({
      {{"do", "join"}, {"url", url}, {"name", "Lea"}},
      {{"do", "frames"}, {"over", 30}, {"timeout_ms", 120000}},
      {{"do", "click"}, {"words", "Clip the last 30 s"}, {"timeout_ms", 60000}},
      {{"do", "click"}, {"words", "Save the clip"}, {"timeout_ms", 120000}},
      {{"do", "words"}, {"text", "Clip saved."}, {"timeout_ms", 30000}},
      {{"do", "download"}, {"timeout_ms", 120000}},
      {{"do", "go"}, {"file", "probed"}},
  });
  auto driver = start_driver(browser, steps, "lea");
  auto asked = wait_step(*driver, 2);
  ASSERT_TRUE(asked.is_object()) << why(*driver);
  ASSERT_EQ(asked["ok"], true) << asked.dump() << "\n" << why(*driver);
  // The host is asked first, as its clip setting says, and allows it.
  json request;
  ASSERT_TRUE(tf::testsupport::eventually(
      [&] {
        const auto rewind = page->app("GET", "/api/tallowfen/rewind").body;
        const auto requests = rewind.is_object() ? rewind.value("requests", json::array()) : json::array();
        for (const auto& r : requests) {
          if (r.value("name", "") == "Lea") {
            request = r;
            return true;
          }
        }
        return false;
      },
      30s))
      << why(*driver);
  const auto allowed = page->app("POST", "/api/tallowfen/clips/requests/" + request["id"].get<std::string>(),
                                 {{"allow", true}});
  ASSERT_LT(allowed.status, 300) << allowed.body.dump();
  auto offered = wait_step(*driver, 3);
  ASSERT_TRUE(offered.is_object()) << why(*driver);
  ASSERT_EQ(offered["ok"], true) << offered.dump() << "\n" << why(*driver);
  auto said = wait_step(*driver, 4);
  ASSERT_TRUE(said.is_object()) << why(*driver);
  ASSERT_EQ(said["ok"], true) << said.dump() << "\n" << why(*driver);
  auto saved = wait_step(*driver, 5);
  ASSERT_TRUE(saved.is_object()) << why(*driver);
  ASSERT_EQ(saved["ok"], true) << saved.dump() << "\n" << why(*driver);
  // How long the browser still wrote after the page said it saved the clip: a driver that
  // closed the browser at the page's words lost the file when a loaded machine made this long.
  RecordProperty("written_after_words_ms",
                 std::to_string(saved.value("written_at", 0LL) - said.value("said_at", 0LL)));
  const auto clip = downloaded(saved, host->home());
  ASSERT_TRUE(fs::is_regular_file(clip)) << saved.dump();
  EXPECT_TRUE(clip.filename().string().starts_with("kestrove-clip-")) << clip;
  const auto probed = probe(clip);
  test::write_text(host->home() / "probed", "go");
  ASSERT_TRUE(probed.is_object()) << clip;
  EXPECT_TRUE(has_video(probed)) << probed.dump();
  EXPECT_GT(std::stod(probed["format"].value("duration", "0")), 1.0) << probed.dump();
  ASSERT_TRUE(driver->wait(60s).has_value()) << why(*driver);
  const auto result = test::driver_result(driver->output());
  ASSERT_TRUE(result.is_object()) << why(*driver);
  EXPECT_EQ(result["problems"], json::array()) << result["problems"].dump();
}

TEST_F(viewer_page_user_e2e, a_clip_asked_for_on_the_page_is_delivered_and_saved) {
  ask_for_a_clip_and_save_it("chromium");
}

// Firefox plays over the page's socket, which carries the clip's pieces as the rewind's channel does.
TEST_F(viewer_page_user_e2e, a_clip_asked_for_on_the_page_is_delivered_and_saved_in_firefox) {
  if (!fs::exists(TF_FIREFOX_PATH)) {
    GTEST_SKIP() << "firefox-esr is missing";
  }
  ask_for_a_clip_and_save_it("firefox");
}

// The owner's page, opened through the cloud (which adds the owner's ticket to the page's owner
// requests on their way to the host), takes a clip of the last moments and trims it through
// the viewer port's owner routes before saving: a range the host cannot cut gets the host's
// own refusal on the page, and fields that are no times the page's; a range it can cut is cut
// at the clip's key frames and saved, and ffprobe reads the trimmed file at the duration of
// the cut the host made for the asked range.
TEST_F(viewer_page_user_e2e, the_owners_page_trims_a_delivered_clip_through_the_owner_routes) {
  host->release_lease();
  host->stop();
  host->add_option("rewind_seconds=30");
  start_engine();
  // The owner, signed in to the cloud, opens its computer's page there as the cloud's web app
  // opens it: the page's owner requests go by the cloud's owner path, which adds the owner
  // ticket, and the link server to the engine's owner routes.
  test::fake_cloud_service_t service;
  ASSERT_TRUE(service.ok()) << service.output();
  const auto url = owner_page_at(service, "h-1", "jti-owner-clip-trim");
  ASSERT_FALSE(url.empty()) << service.output();
  const std::string clear = "\b\b\b\b\b\b";
  // The start and end typed into the editor's fields (seconds), and what the page then says.
  struct trim_case_t {
    std::string start, end, words;
  };
  const std::vector<trim_case_t> refused{
      {"5", "2", "start_ms and end_ms must lie in the clip, start before end"},
      {"1.x", "2", "Give the start and the end in seconds."},
      {"999", "", "start_ms and end_ms must lie in the clip, start before end"},
  };
  json steps = json::array({
      {{"do", "join"}, {"url", url}, {"name", "Olga"}},
      {{"do", "frames"}, {"over", 30}, {"timeout_ms", 120000}},
      // Enough recorded for a cut between 1 s and 4 s.
      {{"do", "until"},
       {"js", "(() => { const m = / ([0-9]+) s to rewind/.exec("
              "document.querySelector('.rewind-state')?.textContent || ''); return !!m && Number(m[1]) >= 8; })()"},
       {"timeout_ms", 120000}},
      {{"do", "click"}, {"words", "Clip the last 30 s"}, {"timeout_ms", 60000}},
      {{"do", "words"}, {"text", "Clip ready."}, {"timeout_ms", 120000}},
  });
  const auto fill = [&](const trim_case_t& c, const std::string& title) {
    steps.push_back({{"do", "click"}, {"selector", "#clip-trim-start"}});
    steps.push_back({{"do", "type"}, {"text", clear + c.start}});
    steps.push_back({{"do", "click"}, {"selector", "#clip-trim-end"}});
    steps.push_back({{"do", "type"}, {"text", clear + c.end}});
    if (!title.empty()) {
      steps.push_back({{"do", "click"}, {"selector", "#clip-trim-title"}});
      steps.push_back({{"do", "type"}, {"text", title}});
    }
    steps.push_back({{"do", "click"}, {"words", "Trim"}});
    steps.push_back({{"do", "words"}, {"text", c.words}, {"timeout_ms", 60000}});
    return static_cast<int>(steps.size()) - 1;
  };
  std::vector<int> refusals;
  for (const auto& c : refused) {
    refusals.push_back(fill(c, ""));
  }
  const int trimmed = fill({"1", "4", "Trimmed to"}, "Best bit");
  steps.push_back({{"do", "click"}, {"words", "Save the trimmed clip"}});
  steps.push_back({{"do", "words"}, {"text", "Trimmed clip saved."}, {"timeout_ms", 30000}});
  steps.push_back({{"do", "download"}, {"timeout_ms", 120000}});
  const int saved_step = static_cast<int>(steps.size()) - 1;
  steps.push_back({{"do", "go"}, {"file", "probed"}});
  auto driver = start_driver("chromium", steps, "olga");
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const auto said = wait_step(*driver, refusals[i]);
    ASSERT_TRUE(said.is_object()) << why(*driver);
    EXPECT_EQ(said["ok"], true) << refused[i].start << "–" << refused[i].end << ": " << said.dump();
  }
  const auto cut = wait_step(*driver, trimmed);
  ASSERT_TRUE(cut.is_object()) << why(*driver);
  ASSERT_EQ(cut["ok"], true) << cut.dump() << "\n" << why(*driver);
  // The page tells the owner where the host cut, which may reach beyond the asked range.
  EXPECT_TRUE(test::contains(cut.value("words", ""), "of the clip, cut at its key frames)."))
      << cut.dump();
  const auto saved = wait_step(*driver, saved_step);
  ASSERT_TRUE(saved.is_object()) << why(*driver);
  ASSERT_EQ(saved["ok"], true) << saved.dump() << "\n" << why(*driver);
  const auto file = downloaded(saved, host->home());
  ASSERT_TRUE(fs::is_regular_file(file)) << saved.dump();
  EXPECT_TRUE(file.filename().string().ends_with("-trimmed.mp4")) << file;
  const auto probed = probe(file);
  test::write_text(host->home() / "probed", "go");
  ASSERT_TRUE(probed.is_object()) << file;
  EXPECT_TRUE(has_video(probed)) << probed.dump();

  // The host's cut of the owner's clip: from the last key frame at or before 1 s to the first
  // at or after 4 s of the clip it was cut from.
  const auto list = page->app("GET", "/api/tallowfen/clips").body;
  ASSERT_TRUE(list.is_object()) << list.dump();
  json source, made;
  for (const auto& c : list.value("clips", json::array())) {
    if (c.contains("title") && c["title"] == "Best bit") {
      made = c;
    }
  }
  ASSERT_TRUE(made.is_object()) << list.dump();
  for (const auto& c : list.value("clips", json::array())) {
    if (made["source"].is_string() && c["id"] == made["source"]) {
      source = c;
    }
  }
  ASSERT_TRUE(source.is_object()) << list.dump();
  std::uint32_t from = 0, to = source.value("duration_ms", 0u);
  for (const auto t : source.value("cuts_ms", std::vector<std::uint32_t>{})) {
    if (t <= 1000) {
      from = t;
    }
    if (t >= 4000 && t < to) {
      to = t;
    }
  }
  const double duration = std::stod(probed["format"].value("duration", "0"));
  RecordProperty("trimmed_s", std::to_string(duration));
  EXPECT_NEAR(made.value("duration_ms", 0u), to - from, 50) << made.dump() << "\n" << source.dump();
  EXPECT_NEAR(duration * 1000, to - from, 100) << probed.dump() << "\n" << source.dump();
  EXPECT_GE(duration, 3.0 - 0.05) << probed.dump();
  // The host's two refusals and its cut were asked for by the cloud's owner path, with the
  // ticket it added, and the trimmed file fetched there.
  const auto world = service.world();
  int trims = 0, files = 0;
  for (const auto& c : world.value("calls", json::array())) {
    const auto path = c.value("path", "");
    trims += test::contains(path, "/_owner/api/tallowfen/clips/") && path.ends_with("/trim") ? 1 : 0;
    files += test::contains(path, "/_owner/api/tallowfen/clips/") && test::contains(path, "/mp4") ? 1 : 0;
  }
  EXPECT_EQ(trims, 3) << world.dump();
  EXPECT_GE(files, 1) << world.dump();
  EXPECT_FALSE(test::contains(host->output(), "Owner API: refused")) << host->output();
  ASSERT_TRUE(driver->wait(60s).has_value()) << why(*driver);
  const auto result = test::driver_result(driver->output());
  ASSERT_TRUE(result.is_object()) << why(*driver);
  // The browser notes each of the host's two refusals as a failed load; nothing else went wrong.
  const json refusal = "log error: Failed to load resource: the server responded with a status of 400 (Bad Request)";
  EXPECT_EQ(result["problems"], json::array({refusal, refusal})) << result["problems"].dump();
}

// With rewind recording, the desktop changes from the test picture to a plain colour; the
// guest steps back 10 s on its page, which plays the host's recording of a moment before the
// change: its screenshot shows the test picture as the host showed it then (PSNR over 25 dB)
// and not the colour of now; the guest goes back to live and the live picture shows again.
TEST_F(viewer_page_user_e2e, a_guest_steps_back_10_s_sees_the_earlier_picture_and_returns_to_live) {
  host->release_lease();
  host->stop();
  host->add_option("rewind_seconds=30");
  start_engine();
  const auto url = make_invite("Friends", false);
  const std::string rewound =
      "[...document.querySelectorAll('video.rewind-video')].some((v) => "
      "(v.getVideoPlaybackQuality?.().totalVideoFrames ?? 0) > 5 && !v.paused)";
  const json steps = json::array({
      {{"do", "join"}, {"url", url}, {"name", "Nia"}},
      {{"do", "frames"}, {"over", 30}, {"timeout_ms", 120000}},
      {{"do", "go"}, {"file", "changed"}},
      {{"do", "click"}, {"words", "Back 10 s"}},
      {{"do", "until"}, {"js", rewound}, {"timeout_ms", 30000}},
      {{"do", "shot"}, {"file", "rewound.png"}},
      {{"do", "click"}, {"words", "Live"}},
      {{"do", "until"}, {"js", "!document.querySelector('video.rewind-video')"}},
      {{"do", "words"}, {"text", "s to rewind"}},
  });
  auto driver = start_driver("chromium", steps, "nia", json::array(), "1400x1000");
  auto played = wait_step(*driver, 1);
  ASSERT_TRUE(played.is_object()) << why(*driver);
  ASSERT_EQ(played["ok"], true) << played.dump() << "\n" << why(*driver);
  const auto before = tf::testsupport::grab_window(desktop->display());
  ASSERT_FALSE(before.empty());
  // The recording keeps 15 s of the picture as it was.
  ASSERT_TRUE(tf::testsupport::eventually(
      [&] {
        const auto rewind = page->app("GET", "/api/tallowfen/rewind").body;
        return rewind.is_object() && rewind.value("oldest_ms", 0) >= 15000;
      },
      60s, 200ms))
      << page->app("GET", "/api/tallowfen/rewind").body.dump();
  ASSERT_NE(desktop->create_window({.x = 0, .y = 0, .width = desktop_width, .height = desktop_height,
                                    .rgb = 0x2f7a3c, .title = "now"}),
            0u);
  tf::testsupport::rgb_image_t after;
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    after = tf::testsupport::grab_window(desktop->display());
    return !after.empty() && after.at(desktop_width / 2, desktop_height / 2) == 0x2f7a3c;
  }));
  test::write_text(host->home() / "changed", "go");

  auto playing = wait_step(*driver, 4);
  ASSERT_TRUE(playing.is_object()) << why(*driver);
  EXPECT_EQ(playing["ok"], true) << playing.dump() << "\n" << why(*driver);
  auto shot = wait_step(*driver, 5);
  ASSERT_TRUE(shot.is_object()) << why(*driver);
  const double then = shown_psnr(shot, before);
  const double now = shown_psnr(shot, after);
  RecordProperty("rewound_luma_psnr_db", std::to_string(then));
  EXPECT_GT(then, 25) << shot.dump();
  EXPECT_LT(now, then) << shot.dump();
  for (int n : {6, 7, 8}) {
    auto step = wait_step(*driver, n);
    ASSERT_TRUE(step.is_object()) << why(*driver);
    EXPECT_EQ(step["ok"], true) << n << ": " << step.dump() << "\n" << why(*driver);
  }
  ASSERT_TRUE(driver->wait(60s).has_value()) << why(*driver);
  const auto result = test::driver_result(driver->output());
  ASSERT_TRUE(result.is_object()) << why(*driver);
  EXPECT_EQ(result["problems"], json::array()) << result["problems"].dump();
}

// On a touch screen (Chromium's touch emulation) a guest with keyboard and mouse turns the
// page's touch mode on and taps the picture: the desktop gets a click where the finger landed.
// Given drawing, the guest picks Draw: the page shows it on (no cursor tells it on a touch
// screen), and a tap draws, on the host screen and on the page, and clicks nothing; with Draw
// off again a tap clicks the desktop.
TEST_F(viewer_page_user_e2e, in_touch_mode_a_tap_on_the_picture_clicks_the_desktop_or_draws) {
  ASSERT_TRUE(host->process()->wait_for_output("Coach: host overlay ready", 30s)) << host->output();
  const auto url = make_invite("Friends", true);
  const std::string draw = "document.querySelector('button[data-coach=draw]')";
  // Draw looks pressed: unlike Point beside it.
  const std::string draw_on = "(() => { const d = " + draw +
                              ", p = document.querySelector('button[data-coach=point]');"
                              " return d?.getAttribute('aria-pressed') === 'true' &&"
                              " getComputedStyle(d).backgroundColor !== getComputedStyle(p).backgroundColor; })()";
  // Whether the page's marks show anything.
  const std::string marks = "(() => { const c = document.querySelector('canvas.coach-marks');"
                            " if (!c || !c.width) return false;"
                            " const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                            " for (let i = 3; i < d.length; i += 4) if (d[i]) return true; return false; })()";
  const json steps = json::array({
      {{"do", "touch_screen"}},
      {{"do", "join"}, {"url", url}, {"name", "Tam"}},
      {{"do", "frames"}, {"over", 30}, {"timeout_ms", 120000}},
      {{"do", "tap"}, {"selector", "button.touch-mode"}},
      {{"do", "until"}, {"js", "document.querySelector('button.touch-mode')?.getAttribute('aria-pressed') === 'true'"}},
      {{"do", "tap_picture"}, {"at", {0.25, 0.5}}},
      {{"do", "go"}, {"file", "clicked"}},
      {{"do", "tap"}, {"selector", "button[data-coach=draw]"}, {"timeout_ms", 60000}},
      {{"do", "until"}, {"js", draw_on}},
      {{"do", "until"}, {"js", "!" + marks}},
      {{"do", "tap_picture"}, {"at", {0.5, 0.5}}},
      {{"do", "until"}, {"js", marks}},
      {{"do", "go"}, {"file", "drawn"}},
      {{"do", "tap"}, {"selector", "button[data-coach=draw]"}},
      {{"do", "until"}, {"js", draw + "?.getAttribute('aria-pressed') === 'false'"}},
      {{"do", "tap_picture"}, {"at", {0.75, 0.5}}},
      {{"do", "place"}},
  });
  auto driver = start_driver("chromium", steps, "tam");
  admit("Tam", "keyboard_mouse");
  for (int n : {2, 3, 4, 5}) {
    auto step = wait_step(*driver, n);
    ASSERT_TRUE(step.is_object()) << why(*driver);
    ASSERT_EQ(step["ok"], true) << n << ": " << step.dump() << "\n" << why(*driver);
  }
  EXPECT_EQ(recorder->take(2, 20s), (std::vector<std::string>{"button 1 down", "button 1 up"})) << why(*driver);

  const auto before = tf::testsupport::grab_window(desktop->display());
  const auto tam = page->guest_named("Tam", "admitted");
  ASSERT_TRUE(tam.is_object()) << host->output();
  const auto granted =
      page->app("POST", "/api/tallowfen/guests/" + tam["id"].get<std::string>(),
                {{"action", "set_permissions"},
                 {"permissions", {{"keyboard", true}, {"mouse", true}, {"point_draw", true}}}});
  ASSERT_EQ(granted.status, 200) << granted.body.dump();
  test::write_text(host->home() / "clicked", "go");
  for (int n : {7, 8, 9, 10, 11}) {
    auto step = wait_step(*driver, n);
    ASSERT_TRUE(step.is_object()) << why(*driver);
    ASSERT_EQ(step["ok"], true) << n << ": " << step.dump() << "\n" << why(*driver);
  }
  int marked = 0;
  EXPECT_TRUE(tf::testsupport::eventually(
      [&] {
        marked = marked_pixels(before, tf::testsupport::grab_window(desktop->display()), 0.5, 0.45, 0.55);
        return marked > 0;
      },
      10s, 50ms))
      << "no mark where the finger drew\n" << why(*driver);
  EXPECT_EQ(recorder->take(0, 0ms), std::vector<std::string>{}) << "Draw's tap reached the desktop";
  test::write_text(host->home() / "drawn", "go");
  for (int n : {13, 14, 15}) {
    auto step = wait_step(*driver, n);
    ASSERT_TRUE(step.is_object()) << why(*driver);
    ASSERT_EQ(step["ok"], true) << n << ": " << step.dump() << "\n" << why(*driver);
  }
  EXPECT_EQ(recorder->take(2, 20s), (std::vector<std::string>{"button 1 down", "button 1 up"})) << why(*driver);
  ASSERT_TRUE(driver->wait(60s).has_value()) << why(*driver);
  const auto result = test::driver_result(driver->output());
  ASSERT_TRUE(result.is_object()) << why(*driver);
  EXPECT_EQ(result["problems"], json::array()) << result["problems"].dump();
}
