// The share source over a private X desktop: windows the test opens for programs it starts,
// the displays of the X server's RandR outputs, the saved choice in a configuration file of
// the test's own, and the hosting switch ending the guests.
#include <gtest/gtest.h>

#include <QuartzDisplayServices/macsim_display_backend.h>
#include <TCC/permission_store.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_source_plan.h"
#include "config/config.h"
#include "display/display_device.h"
#include "eventually.h"
#include "guest/guest_session.h"
#include "guest/webrtc_invites.h"
#include "input/input_confinement.h"
#include "testing/log_capture.h"
#include "video/video_capture_source.h"
#include "video/video_encoder.h"
#include "video/video_probe.h"
#include "viewer_record/viewer_guest_record.h"
#include "viewer_server/viewer_guest_status.h"
#include "viewer_server/viewer_hosting.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_media/viewer_share.h"
#include "viewer/webrtc_sources.h"
#include "viewer/webrtc_viewer_share.h"
#include "viewer/webrtc_viewer_share_crop.h"
#include "x_session.h"

namespace {

namespace fs = std::filesystem;
using webrtc_viewer::share_kind_e;
using webrtc_viewer::share_source_t;
using tf::testsupport::eventually;
using tf::testsupport::x_session_t;

constexpr auto not_available = "That window is not available for sharing";
constexpr auto reused_warning =
    "WebRTC viewer: the shared window was closed and its handle now belongs to another "
    "program; not sharing it";

share_source_t source_of(share_kind_e kind, std::string id) {
  share_source_t source;
  source.kind = kind;
  source.id = std::move(id);
  return source;
}

share_source_t window_source(unsigned long number) {
  return source_of(share_kind_e::window, std::to_string(number));
}

share_source_t display_source(std::string id) {
  return source_of(share_kind_e::display, std::move(id));
}

struct crop_facts_t {
  bool isolate = false;
  bool capturable = true;
  bool blank = false;
};

input::guest_confinement_t confinement() {
  auto& store = input::confinement_store();
  std::lock_guard lg{store.lock};
  return store.current;
}

crop_facts_t crop() {
  const auto handle = webrtc_viewer::share_crop_handle();
  std::lock_guard lg{handle->mutex};
  return {handle->isolate, handle->capturable, handle->window_unavailable};
}

TEST(share_source_text, decodes_only_a_known_kind_word_and_a_non_empty_id) {
  struct case_t {
    const char* text;
    std::optional<share_kind_e> kind;
    const char* id;
  };
  const case_t cases[] = {
      {"window:12", share_kind_e::window, "12"},
      {"display:1", share_kind_e::display, "1"},
      {"display:a:b", share_kind_e::display, "a:b"},
      {"window:", std::nullopt, ""},
      {":12", std::nullopt, ""},
      {"Display:1", std::nullopt, ""},
      {"windows:3", std::nullopt, ""},
      {"window", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = webrtc_viewer::decode_share_source(c.text);
    ASSERT_EQ(got.has_value(), c.kind.has_value());
    if (got) {
      EXPECT_EQ(got->kind, *c.kind);
      EXPECT_EQ(got->id, c.id);
      EXPECT_TRUE(got->title.empty());
      EXPECT_EQ(got->pid, 0u);
      EXPECT_EQ(webrtc_viewer::encode_share_source(got), c.text) << "the same text back";
    }
  }
  EXPECT_EQ(webrtc_viewer::encode_share_source(std::nullopt), "");
}

TEST(share_refusals, only_the_six_exact_texts_are_window_share_refusals) {
  const auto supported_elsewhere = webrtc_viewer::windows_window_share_refusal(1);
  EXPECT_TRUE(webrtc_viewer::is_window_share_refusal(supported_elsewhere));
  EXPECT_TRUE(
      webrtc_viewer::is_window_share_refusal(webrtc_viewer::windows_window_share_refusal(2)));
  EXPECT_TRUE(
      webrtc_viewer::is_window_share_refusal(webrtc_viewer::windows_window_share_refusal(7)));
  EXPECT_FALSE(webrtc_viewer::is_window_share_refusal(not_available));
  EXPECT_FALSE(webrtc_viewer::is_window_share_refusal(supported_elsewhere + " "));
  EXPECT_FALSE(webrtc_viewer::is_window_share_refusal(
      supported_elsewhere.substr(0, supported_elsewhere.size() - 1)));
  EXPECT_FALSE(webrtc_viewer::is_window_share_refusal("Unknown display"));

  // With screen recording granted only the encoder can be missing; without it, the access.
  const std::pair<macsim::tcc::state_e, const char*> reasons[] = {
      {macsim::tcc::state_e::granted, "the Mac's hardware video encoder"},
      {macsim::tcc::state_e::denied, "Screen Recording access for Kestrove (System Settings \u203a"},
  };
  for (const auto& [screen, words] : reasons) {
    SCOPED_TRACE(words);
    macsim::tcc::set("screen", screen);
    const auto reason = webrtc_viewer::window_share_unsupported_reason();
    EXPECT_NE(reason.find(words), std::string::npos) << reason;
    EXPECT_TRUE(webrtc_viewer::is_window_share_refusal(reason));
  }
  macsim::tcc::reset();
}

// The X desktop with its displays served, window crop available (the hardware encoder family
// and screen recording access) and a configuration file to save into.
class share_desktop : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << x_.error();
    x_.use_as_default();
    backend_ = macsim::display::makeXBackend(x_.display());
    ASSERT_TRUE(backend_);
    macsim::display::setBackend(backend_);

    std::string pattern = (fs::temp_directory_path() / "tf-share-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    display_guard_ = display_device::init(dir_ / "display_device.state", config::video);
    ASSERT_TRUE(display_guard_);
    saved_config_file_ = config::brindlow.config_file;
    config::brindlow.config_file = (dir_ / "engine.conf").string();
    std::ofstream{config::brindlow.config_file} << "# test\n";
    saved_default_ = config::webrtc.share_default_source;
    saved_hosting_ = config::webrtc.hosting_enabled;

    macsim::tcc::set("screen", macsim::tcc::state_e::granted);
    saved_encoder_ = video::chosen_encoder;
    video::chosen_encoder = &video::videotoolbox;
    ASSERT_TRUE(video::window_crop_supported());
    webrtc_viewer::set_share_status_reader(&webrtc_viewer::current_share_status);
  }

  void TearDown() override {
    webrtc_viewer::set_share_source(std::nullopt, false);
    webrtc_viewer::set_share_status_reader(nullptr);
    video::set_display_override("");
    video::chosen_encoder = saved_encoder_;
    macsim::tcc::reset();
    while (!owners_.empty()) {
      end_owner(owners_.back());
    }
    config::webrtc.share_default_source = saved_default_;
    config::webrtc.hosting_enabled = saved_hosting_;
    config::brindlow.config_file = saved_config_file_;
    display_guard_.reset();
    macsim::display::setBackend(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A process of its own to own windows: the engine never offers its own.
  pid_t start_owner() {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
    // A failed fork's -1 must never reach kill(): it names every process.
    EXPECT_GT(pid, 0) << "fork failed";
    if (pid > 0) {
      owners_.push_back(pid);
    }
    return pid;
  }

  // Ends and reaps an owner once: after that its id may already be another process's.
  void end_owner(pid_t pid) {
    const auto found = std::find(owners_.begin(), owners_.end(), pid);
    if (found == owners_.end()) {
      return;
    }
    owners_.erase(found);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  void set_owner(unsigned long window, pid_t pid) {
    const auto set = x_.run({"xprop", "-id", std::to_string(window), "-f", "_NET_WM_PID", "32c",
                             "-set", "_NET_WM_PID", std::to_string(pid)});
    ASSERT_EQ(set.status, 0);
  }

  unsigned long owned_window(const std::string& title, pid_t owner) {
    const auto window =
        x_.create_window({.x = 200, .y = 150, .width = 320, .height = 240, .rgb = 0x3366aa,
                          .title = title});
    EXPECT_NE(window, 0u);
    set_owner(window, owner);
    return window;
  }

  std::string saved_text() const {
    std::ifstream in{config::brindlow.config_file};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  x_session_t x_;
  std::shared_ptr<macsim::display::backend_t> backend_;
  fs::path dir_;
  std::unique_ptr<platf::deinit_t> display_guard_;
  std::string saved_config_file_;
  std::string saved_default_;
  bool saved_hosting_ = true;
  video::encoder_t* saved_encoder_ = nullptr;
  std::vector<pid_t> owners_;
};

TEST_F(share_desktop, a_listed_display_is_shared_and_saved_and_an_unlisted_one_changes_nothing) {
  const auto displays = webrtc_sources::list_displays();
  ASSERT_FALSE(displays.empty());
  const auto& display = displays.front();

  ASSERT_EQ(webrtc_viewer::set_share_source(display_source(display.id), true), std::nullopt);
  auto status = webrtc_viewer::share_status();
  ASSERT_TRUE(status.source);
  EXPECT_EQ(status.source->id, display.id);
  EXPECT_EQ(status.state, "active");
  EXPECT_TRUE(status.available);
  EXPECT_FALSE(status.isolated);
  EXPECT_EQ(video::display_override(), display.display_name);
  const auto saved = "display:" + display.id;
  EXPECT_EQ(config::webrtc.share_default_source, saved);
  EXPECT_NE(saved_text().find(saved), std::string::npos) << saved_text();

  EXPECT_EQ(webrtc_viewer::set_share_source(display_source(display.id + "9"), true),
            "Unknown display");
  EXPECT_EQ(webrtc_viewer::share_source()->id, display.id) << "the old choice stays";
  EXPECT_EQ(config::webrtc.share_default_source, saved);
  EXPECT_EQ(video::display_override(), display.display_name);

  // No source: capture follows its own display and the saved text is empty.
  ASSERT_EQ(webrtc_viewer::set_share_source(std::nullopt, true), std::nullopt);
  EXPECT_FALSE(webrtc_viewer::share_status().source);
  EXPECT_EQ(video::display_override(), "");
  EXPECT_EQ(config::webrtc.share_default_source, "");
  EXPECT_EQ(saved_text().find(saved), std::string::npos) << saved_text();
}

TEST_F(share_desktop, a_minimized_window_is_held_until_it_is_restored) {
  const auto owner = start_owner();
  const auto window = owned_window("Lantern harbour", owner);

  ASSERT_EQ(webrtc_viewer::set_share_source(window_source(window), false), std::nullopt);
  auto status = webrtc_viewer::share_status();
  ASSERT_TRUE(status.source);
  EXPECT_EQ(status.state, "active");
  EXPECT_TRUE(status.available);
  EXPECT_TRUE(status.isolated);
  EXPECT_EQ(status.source->title, "Lantern harbour");
  EXPECT_EQ(status.source->pid, static_cast<std::uint32_t>(owner));
  EXPECT_EQ(audio_source::shared_window_pid(), static_cast<std::uint32_t>(owner));
  const auto target = video::window_override();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->window_id, window);
  EXPECT_EQ(target->pid, owner);
  EXPECT_FALSE(crop().isolate);
  EXPECT_TRUE(crop().capturable);
  auto confined = confinement();
  EXPECT_TRUE(confined.active);
  EXPECT_EQ(confined.window, window);
  ASSERT_TRUE(confined.bounds) << "no viewer watches, so the window's place is the picture";
  EXPECT_EQ(confined.bounds->width, 320);
  EXPECT_EQ(confined.bounds->height, 240);
  // Applying an unchanged window again must not restart the guests' capture.
  const auto generation = video::guest_source_generation();
  webrtc_viewer::share_status();
  webrtc_viewer::share_status();
  EXPECT_EQ(video::guest_source_generation(), generation);

  ASSERT_TRUE(x_.minimize_window(window));
  status = webrtc_viewer::share_status();
  EXPECT_EQ(status.state, "minimized");
  EXPECT_FALSE(status.available);
  EXPECT_TRUE(status.isolated);
  EXPECT_EQ(status.reason, "The shared app window is minimized.");
  EXPECT_EQ(audio_source::shared_window_pid(), std::nullopt) << "its sound is not followed";
  EXPECT_TRUE(crop().isolate);
  EXPECT_FALSE(crop().capturable);
  EXPECT_TRUE(crop().blank);
  EXPECT_FALSE(webrtc_viewer::share_available());
  confined = confinement();
  EXPECT_EQ(confined.window, window);
  EXPECT_FALSE(confined.bounds) << "a held window gives guests no place to move in";
  // A guest's status document tells the same.
  auto added = guest_session::registry().add("Pell", "inv-share", "Heron room", "192.0.2.51", {},
                                             false, 16, 32, webrtc_viewer::guest_now());
  const auto document = webrtc_viewer::guest_status(std::get<guest_session::guest_t>(added));
  guest_session::registry().clear(guest_session::end_reason_e::ended);
  EXPECT_EQ(document["window_share"], true);
  EXPECT_EQ(document["source_state"], "minimized");
  EXPECT_EQ(document["source_unavailable"], true);
  EXPECT_EQ(document["source_reason"], "The shared app window is minimized.");

  ASSERT_EQ(x_.wmctrl({"-i", "-a", std::to_string(window)}).status, 0);
  x_.xdotool({"search", "--sync", "--onlyvisible", "--name", "^Lantern harbour$"});
  status = webrtc_viewer::share_status();
  EXPECT_EQ(status.state, "active");
  EXPECT_TRUE(status.available);
  EXPECT_FALSE(crop().isolate);
  EXPECT_FALSE(crop().blank);
}

// What the cursor samples read: only a window that capture lost (or cannot crop) counts as
// unavailable; a minimized one is held but not that.
TEST_F(share_desktop, only_a_window_capture_lost_reads_as_unavailable_to_the_cursor) {
  const auto owner = start_owner();
  const auto window = owned_window("Reed lock", owner);
  ASSERT_EQ(webrtc_viewer::set_share_source(window_source(window), false), std::nullopt);
  EXPECT_EQ(webrtc_viewer::share_status().state, "active");
  EXPECT_FALSE(webrtc_viewer::share_window_unavailable());

  ASSERT_TRUE(x_.minimize_window(window));
  EXPECT_EQ(webrtc_viewer::share_status().state, "minimized");
  EXPECT_FALSE(webrtc_viewer::share_window_unavailable());

  ASSERT_EQ(x_.wmctrl({"-i", "-a", std::to_string(window)}).status, 0);
  x_.xdotool({"search", "--sync", "--onlyvisible", "--name", "^Reed lock$"});
  const auto handle = webrtc_viewer::share_crop_handle();
  const auto set_lost = [&](bool lost) {
    std::lock_guard lg{handle->mutex};
    handle->lost = lost;
  };
  set_lost(true);
  const auto status = webrtc_viewer::share_status();
  EXPECT_EQ(status.state, "unavailable");
  EXPECT_FALSE(status.available);
  EXPECT_TRUE(webrtc_viewer::share_window_unavailable());
  set_lost(false);
  EXPECT_EQ(webrtc_viewer::share_status().state, "active");
  EXPECT_FALSE(webrtc_viewer::share_window_unavailable());
}

// Nobody reads the status here: the manager's source thread alone follows the window, and its
// stop lets capture show the whole picture again while the choice stays.
TEST_F(share_desktop, the_source_thread_follows_the_window_while_the_manager_runs) {
  const auto owner = start_owner();
  const auto window = owned_window("Slate quay", owner);
  ASSERT_EQ(webrtc_viewer::set_share_source(window_source(window), false), std::nullopt);
  auto& manager = webrtc_viewer::manager();
  manager.start();
  ASSERT_TRUE(x_.minimize_window(window));
  EXPECT_TRUE(eventually([] { return crop().isolate && !crop().capturable; }));
  ASSERT_EQ(x_.wmctrl({"-i", "-a", std::to_string(window)}).status, 0);
  EXPECT_TRUE(eventually([] { return !crop().isolate && crop().capturable; }));
  ASSERT_TRUE(x_.minimize_window(window));
  EXPECT_TRUE(eventually([] { return crop().isolate; }));
  manager.stop();
  EXPECT_FALSE(crop().isolate);
  EXPECT_TRUE(crop().capturable);
  EXPECT_FALSE(crop().blank);
  EXPECT_EQ(video::window_override(), std::nullopt);
  webrtc_viewer::share_status();
  EXPECT_EQ(video::window_override(), std::nullopt) << "nothing applies it until the next start";
  ASSERT_TRUE(webrtc_viewer::share_source());
  EXPECT_EQ(webrtc_viewer::share_source()->id, std::to_string(window));
  // The next start applies it itself, before its threads are up.
  manager.start();
  const auto applied = video::window_override();
  manager.stop();
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->window_id, window);
}

TEST_F(share_desktop, a_window_whose_number_passes_to_another_process_is_closed_and_warned_once) {
  const auto first = start_owner();
  const auto window = owned_window("Copper mill", first);
  ASSERT_EQ(webrtc_viewer::set_share_source(window_source(window), false), std::nullopt);
  ASSERT_EQ(webrtc_viewer::share_status().state, "active");

  test::log_capture_t logs;
  end_owner(first);
  const auto second = start_owner();
  set_owner(window, second);
  for (int i = 0; i < 3; ++i) {
    const auto status = webrtc_viewer::share_status();
    EXPECT_EQ(status.state, "closed");
    EXPECT_FALSE(status.available);
    EXPECT_EQ(status.reason, "The shared app window was closed.");
    ASSERT_TRUE(status.source) << "the choice stays";
    EXPECT_EQ(status.source->id, std::to_string(window));
  }
  EXPECT_EQ(logs.count(reused_warning), 1);
  EXPECT_EQ(audio_source::shared_window_pid(), std::nullopt);
  EXPECT_TRUE(crop().isolate);
  EXPECT_FALSE(crop().capturable);

  // Chosen again, the window is the new program's, and a later change warns afresh.
  ASSERT_EQ(webrtc_viewer::set_share_source(window_source(window), false), std::nullopt);
  EXPECT_EQ(webrtc_viewer::share_status().state, "active");
  const auto third = start_owner();
  set_owner(window, third);
  EXPECT_EQ(webrtc_viewer::share_status().state, "closed");
  EXPECT_EQ(logs.count(reused_warning), 2);
}

TEST_F(share_desktop, windows_that_cannot_be_shared_are_refused_and_the_old_choice_stays) {
  const auto displays = webrtc_sources::list_displays();
  ASSERT_FALSE(displays.empty());
  ASSERT_EQ(webrtc_viewer::set_share_source(display_source(displays.front().id), false),
            std::nullopt);
  // The engine's own window (this process owns it) is never offered.
  const auto own = x_.create_window({.x = 10, .y = 10, .width = 300, .height = 200,
                                     .title = "Own panel"});
  ASSERT_NE(own, 0u);
  const auto owner = start_owner();
  const auto other = owned_window("Salt marsh", owner);

  const std::vector<std::pair<std::string, std::string>> refused = {
      {std::to_string(own), not_available},
      {"4000000000", not_available},
      {"007", not_available},
      {"0", not_available},
  };
  for (const auto& [id, reason] : refused) {
    SCOPED_TRACE(id);
    EXPECT_EQ(webrtc_viewer::set_share_source(source_of(share_kind_e::window, id), false), reason);
  }
  video::chosen_encoder = &video::software;
  const auto why = webrtc_viewer::set_share_source(window_source(other), false);
  ASSERT_TRUE(why);
  EXPECT_TRUE(webrtc_viewer::is_window_share_refusal(*why)) << *why;

  const auto status = webrtc_viewer::share_status();
  ASSERT_TRUE(status.source);
  EXPECT_EQ(status.source->kind, share_kind_e::display);
  EXPECT_EQ(status.source->id, displays.front().id);
}

TEST_F(share_desktop, the_saved_choice_is_restored_at_start_and_a_stale_one_leaves_none) {
  const auto owner = start_owner();
  const auto window = owned_window("Reed loft", owner);
  config::webrtc.share_default_source = "window:" + std::to_string(window);
  webrtc_viewer::restore_share_source();
  auto chosen = webrtc_viewer::share_source();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->kind, share_kind_e::window);
  EXPECT_EQ(chosen->id, std::to_string(window));
  EXPECT_EQ(chosen->title, "Reed loft");
  EXPECT_EQ(saved_text().find("share_default_source"), std::string::npos)
      << "a restore saves nothing";

  ASSERT_EQ(webrtc_viewer::set_share_source(std::nullopt, false), std::nullopt);
  test::log_capture_t logs;
  config::webrtc.share_default_source = "display:no-such-output";
  webrtc_viewer::restore_share_source();
  EXPECT_FALSE(webrtc_viewer::share_source());
  EXPECT_TRUE(logs.contains("Unknown display"));
}

TEST_F(share_desktop, hosting_off_ends_every_guest_and_on_ends_nothing) {
  auto& guests = guest_session::registry();
  const auto add = [&](const char* name) {
    auto added = guests.add(name, "inv-share", "Heron room", "192.0.2.50", {}, false, 16, 32,
                            webrtc_viewer::guest_now());
    return std::get<guest_session::guest_t>(added).id;
  };
  test::log_capture_t logs;
  const auto kept = add("Tansy");
  webrtc_viewer::set_hosting(true);
  EXPECT_EQ(guests.list().size(), 1u);
  EXPECT_EQ(logs.count_exact(::info.severity, "Kestrove: hosting on"), 1);
  EXPECT_NE(saved_text().find("enabled"), std::string::npos);

  const auto other = add("Moss");
  webrtc_viewer::set_hosting(false);
  EXPECT_TRUE(guests.list().empty());
  EXPECT_EQ(guests.end_reason(kept), guest_session::end_reason_e::not_hosting);
  EXPECT_EQ(guests.end_reason(other), guest_session::end_reason_e::not_hosting);
  EXPECT_EQ(logs.count_exact(::info.severity, "Kestrove: hosting off"), 1);
  EXPECT_FALSE(webrtc_invites::hosting().chosen());
  EXPECT_FALSE(config::webrtc.hosting_enabled);
  EXPECT_NE(saved_text().find("disabled"), std::string::npos) << saved_text();
  webrtc_viewer::set_hosting(true);
}

} // namespace
