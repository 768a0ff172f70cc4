// Media start and shared encodes on viewers admitted as browsers are, on a ready host: plain
// viewers sharing one tier encode until the last of them ends, the guest capture's frames
// reaching a member, the tile tier's small encode, the encoder-session limit keeping a
// zooming viewer on a shared tier, and a guest's viewer joining and leaving the coach and the
// rewind recorder.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coach/coach.h"
#include "coach/cursor_channel.h"
#include "config/config.h"
#include "rewind/rewind_track.h"
#include "rewind_service/rewind_service.h"
#include "testing/log_capture.h"
#include "testing/media_leak_suppressions.h"
#include "testing/thread_names.h"
#include "viewer_server/tests/viewer_admit_support.h"
#include "viewer_media/viewer_encode_registry.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_media/viewer_media.h"
#include "viewer_record/viewer_record.h"
#include "viewer/webrtc_viewer_share.h"

namespace {

using namespace std::chrono_literals;
using viewer_test::host_fixture_t;
using webrtc_viewer::viewer_t;

const auto* const host = ::testing::AddGlobalTestEnvironment(new viewer_test::host_environment_t);

class viewer_media : public host_fixture_t {
protected:
  void SetUp() override {
    host_fixture_t::SetUp();
    saved_webrtc_ = config::webrtc;
  }
  void TearDown() override {
    host_fixture_t::TearDown();
    config::webrtc = saved_webrtc_;
  }

  // A guest's viewer, admitted and left in the table (the teardown ends it).
  std::shared_ptr<viewer_t> viewer(const viewer_test::invite_t& invite,
                                   const std::string& address) {
    auto got = admit(invite.token, address, make_guest(invite));
    EXPECT_FALSE(got.refusal);
    return got.viewer;
  }

  // Out of the table, as the supervision loop takes a viewer before it ends it.
  static void take(const std::shared_ptr<viewer_t>& viewer) {
    auto& manager = webrtc_viewer::manager();
    std::lock_guard lg{manager.mutex};
    manager.viewers.erase(viewer->guest.id);
  }

  // The members of the encode under key; none when there is no such encode.
  static std::optional<std::size_t> members(const std::string& key) {
    auto& registry = webrtc_viewer::encode_registry();
    std::lock_guard lg{registry.mutex};
    const auto found = registry.encodes.find(key);
    if (found == registry.encodes.end()) {
      return std::nullopt;
    }
    return found->second->size();
  }

  static std::size_t encode_count() {
    auto& registry = webrtc_viewer::encode_registry();
    std::lock_guard lg{registry.mutex};
    return registry.encodes.size();
  }

  config::webrtc_t saved_webrtc_;
};

TEST_F(viewer_media, TwoPlainViewersShareOneTierEncodeUntilTheLastEnds) {
  const auto invite = make_invite(4);
  const auto first = viewer(invite, "198.51.100.60");
  const auto second = viewer(invite, "198.51.100.61");
  ASSERT_TRUE(first && second);

  test::log_capture_t logs;
  webrtc_viewer::start_media(first);
  webrtc_viewer::start_media(second);
  logs.stop();
  const auto key = first->media.encode_key;
  EXPECT_TRUE(key.starts_with("tier:")) << key;
  EXPECT_EQ(second->media.encode_key, key);
  EXPECT_EQ(encode_count(), 1u);
  EXPECT_EQ(members(key), 2u);
  EXPECT_EQ(logs.count("WebRTC viewer: started encode "), 1);
  EXPECT_EQ(logs.count_exact(::info.severity, "WebRTC viewer: started encode " + key), 1);
  EXPECT_EQ(logs.count_exact(::info.severity,
                             "WebRTC viewer [198.51.100.61]: streaming from encode " + key),
            1);
  for (const auto& v : {first, second}) {
    EXPECT_TRUE(v->supervision.media_started);
    EXPECT_EQ(v->media.layers->load(), 3);
    EXPECT_EQ(v->media.placement, webrtc_viewer::place_viewer(*v));
    // A guest without rights gets its input context all the same, with none.
    std::lock_guard lg{v->input.lock};
    EXPECT_TRUE(v->input.input);
    EXPECT_EQ(v->input.granted_mask.load(), 0u);
    EXPECT_FALSE(v->input.track_activity.load());
  }

  take(first);
  webrtc_viewer::manager().finish({first});
  EXPECT_EQ(members(key), 1u) << "the one left keeps the encode";
  take(second);
  webrtc_viewer::manager().finish({second});
  EXPECT_EQ(members(key), std::nullopt) << "the last one took the encode with it";
}

// Who joined the coach and the rewind recorder, and who left them, through stand-ins of both.
struct joins_t {
  std::mutex mutex;
  std::vector<std::string> coach_joined; // identity keys
  int coach_ended = 0;
  std::vector<std::string> rewind_attached; // viewer ids with every callback given
  std::vector<std::string> rewind_detached;
};

joins_t& joins() {
  static joins_t record;
  return record;
}

const coach::service_t& joining_coach() {
  static const coach::service_t service = [] {
    coach::service_t s;
    s.member_join = [](const coach::identity_t& identity, coach::view_event_t,
                       coach::send_fn_t send,
                       coach::backlog_fn_t backlog) -> std::optional<coach::member_ticket_t> {
      std::lock_guard lg{joins().mutex};
      if (send && backlog) {
        joins().coach_joined.push_back(identity.key);
      }
      return coach::member_ticket_t{1, 1, nullptr};
    };
    s.member_end = [](const coach::member_ticket_t&) {
      std::lock_guard lg{joins().mutex};
      ++joins().coach_ended;
    };
    return s;
  }();
  return service;
}

// The stand-ins are in place for one test; the others see neither service.
struct stand_ins_t {
  stand_ins_t() { coach::set_service(&joining_coach()); }
  ~stand_ins_t() {
    rewind_track::set_service_hooks({});
    coach::set_service(nullptr);
  }
  stand_ins_t(const stand_ins_t&) = delete;
  stand_ins_t& operator=(const stand_ins_t&) = delete;
};

TEST_F(viewer_media, AGuestViewerJoinsTheCoachAndTheRewindAtItsStartAndLeavesBothAtItsEnd) {
  const stand_ins_t stand_ins;
  rewind_track::service_hooks_t hooks;
  hooks.attach_viewer = [](const rewind_track::viewer_info_t& info,
                           rewind_track::viewer_sink_t sink) {
    std::lock_guard lg{joins().mutex};
    if (sink.message && sink.media && sink.mode_changed && sink.bitrate_kbps && sink.live_clock) {
      joins().rewind_attached.push_back(info.id);
    }
  };
  hooks.detach_viewer = [](const std::string& id) {
    std::lock_guard lg{joins().mutex};
    joins().rewind_detached.push_back(id);
  };
  rewind_track::set_service_hooks(hooks);

  const auto v = viewer(make_invite(4), "198.51.100.68");
  ASSERT_TRUE(v);
  webrtc_viewer::start_media(v);
  {
    std::lock_guard lg{joins().mutex};
    EXPECT_EQ(joins().coach_joined,
              std::vector<std::string>{coach::browser_key(v->guest.guest_id)});
    EXPECT_EQ(joins().coach_ended, 0);
    EXPECT_EQ(joins().rewind_attached, std::vector<std::string>{v->guest.id});
    EXPECT_TRUE(joins().rewind_detached.empty());
  }
  take(v);
  webrtc_viewer::manager().finish({v});
  {
    std::lock_guard lg{joins().mutex};
    EXPECT_EQ(joins().coach_ended, 1);
    EXPECT_EQ(joins().rewind_detached, std::vector<std::string>{v->guest.id});
  }
}

// A viewer that leaves the moment its media started: its threads may not have begun, and end
// all the same (a thread that took its queue only after teardown stopped it would wait on).
TEST_F(viewer_media, AViewerEndingAsItsMediaStartsEndsItsThreads) {
  const auto invite = make_invite(4);
  // Its encode stays, so that each start below is over in moments.
  const auto anchor = viewer(invite, "198.51.100.67");
  ASSERT_TRUE(anchor);
  webrtc_viewer::start_media(anchor);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const auto v = viewer(invite, "198.51.100.66");
    ASSERT_TRUE(v);
    webrtc_viewer::start_media(v);
    take(v);
    webrtc_viewer::manager().finish({v});
    EXPECT_FALSE(v->media.video_thread.joinable());
    EXPECT_FALSE(v->input.feedback_thread.joinable());
    guest_session::registry().remove(v->guest.guest_id, guest_session::end_reason_e::left);
  }
  EXPECT_EQ(members(anchor->media.encode_key), 1u);
}

// Without a cursor sender the viewer counts on its encode's cursor link as one that leaves the
// cursor in the picture, until it ends.
TEST_F(viewer_media, AViewerWithoutACursorSenderKeepsTheCursorInItsEncodesPictureUntilItEnds) {
  const auto invite = make_invite(4);
  const auto v = viewer(invite, "198.51.100.68");
  ASSERT_TRUE(v);
  webrtc_viewer::start_media(v);
  std::shared_ptr<cursor_channel::link_t> link;
  {
    auto& registry = webrtc_viewer::encode_registry();
    std::lock_guard lg{registry.mutex};
    const auto found = registry.encodes.find(v->media.encode_key);
    ASSERT_NE(found, registry.encodes.end());
    link = found->second->cursor_link();
  }
  ASSERT_TRUE(link);
  {
    std::lock_guard lg{v->input.cursor_lock};
    EXPECT_EQ(v->input.cursor_link, link);
  }
  // Beside a member that draws: the clients draw it only once the viewer has gone.
  const int other = 0;
  link->set_member(&other, true);
  EXPECT_FALSE(link->client_draws());
  take(v);
  webrtc_viewer::manager().finish({v});
  EXPECT_TRUE(link->client_draws());
  std::lock_guard lg{v->input.cursor_lock};
  EXPECT_FALSE(v->input.cursor_link);
}

TEST_F(viewer_media, AnAttachedViewerGetsTheGuestCapturesFramesFromAKeyFrameOn) {
  const auto invite = make_invite(4);
  const auto v = viewer(invite, "198.51.100.65");
  ASSERT_TRUE(v);
  test::log_capture_t logs;
  // Placed and attached as media start does, with no video thread taking the frames.
  webrtc_viewer::attach(v, webrtc_viewer::place_viewer(*v));
  ASSERT_FALSE(v->media.encode_key.empty());
  const auto packets = v->media.mail->queue<video::packet_t>(mail::video_packets);
  const auto first = packets->pop(20s);
  ASSERT_TRUE(first) << "no frame from the encode";
  EXPECT_TRUE(first->is_idr()) << "a new member is sent a key frame first";
  EXPECT_TRUE(webrtc_viewer::share_available()) << "the capture shows the shared source";
  // The built-in 1920x1080 display is captured at its own size, not at the largest picture a
  // viewer may get, which every encoder would only scale down again.
  EXPECT_EQ(logs.count_exact(::debug.severity,
                             "Capturing the guest source at 1920x1080, its own size, not the " +
                                 std::to_string(config::webrtc.webrtc_max_width) + "x" +
                                 std::to_string(config::webrtc.webrtc_max_height) + " asked"),
            1);
  // A live encode keeps the live streams' class, above a recording's.
  const auto nice = ::test::nice_of_threads_named("webrtc::encode");
  EXPECT_FALSE(nice.empty());
  for (const int n : nice) {
    EXPECT_LE(n, 0) << "a live encode runs below the default class";
  }
}

TEST_F(viewer_media, ATileViewerGetsTheSmallTierAtThirtyFramesAndTwoMegabits) {
  config::webrtc.webrtc_fps = 60;
  config::webrtc.webrtc_bitrate_kbps = 6000;
  const auto invite = make_invite(4);
  const auto tile = viewer(invite, "198.51.100.62");
  ASSERT_TRUE(tile);
  tile->input.view_role.store(guest_input::view_role_e::tile);
  webrtc_viewer::start_media(tile);
  EXPECT_TRUE(tile->media.encode_key.starts_with("tier:360:0")) << tile->media.encode_key;
  EXPECT_TRUE(webrtc_encodes::is_thumb(tile->media.placement));
  {
    auto& registry = webrtc_viewer::encode_registry();
    std::lock_guard lg{registry.mutex};
    const auto found = registry.encodes.find(tile->media.encode_key);
    ASSERT_NE(found, registry.encodes.end());
    EXPECT_EQ(found->second->bitrate()->load(), 2000);
  }

  struct case_t {
    const char* what;
    webrtc_encodes::placement_t placement;
    int fps;
    int kbps;
  };
  const case_t cases[] = {
      {"tile tier", {true, 360, 0, false, false}, 30, 2000},
      {"shared tier", {true, 720, 0, false, false}, 60, 6000},
      {"own encode", {false, 0, 1, false, false}, 60, 6000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto request = webrtc_viewer::encode_config(c.placement);
    EXPECT_EQ(request.framerate, c.fps);
    EXPECT_EQ(request.bitrate, c.kbps);
    EXPECT_EQ(request.video_format, c.placement.codec);
    EXPECT_EQ(request.width, config::webrtc.webrtc_max_width);
    EXPECT_EQ(request.height, config::webrtc.webrtc_max_height);
  }
  // A configured rate already below the caps stays.
  config::webrtc.webrtc_fps = 24;
  config::webrtc.webrtc_bitrate_kbps = 1500;
  const auto low = webrtc_viewer::encode_config({true, 360, 0, false, false});
  EXPECT_EQ(low.framerate, 24);
  EXPECT_EQ(low.bitrate, 1500);
}

TEST_F(viewer_media, AZoomingViewerStaysSharedWhileEveryEncoderSessionIsInUse) {
  const auto invite = make_invite(4);
  const auto plain = viewer(invite, "198.51.100.63");
  ASSERT_TRUE(plain);
  webrtc_viewer::start_media(plain);
  ASSERT_EQ(encode_count(), 1u);
  const auto in_use = webrtc_viewer::encodes_in_use() + rewind_track::sessions();
  ASSERT_EQ(in_use, 1u) << "the plain viewer's encode, and no GameStream session or recording";

  struct case_t {
    const char* what;
    int max_sessions;
    bool on_own_encode;
    bool shared;
  };
  const case_t cases[] = {
      {"every session in use", 1, false, true},
      {"no limit", 0, false, false},
      {"a session left", 2, false, false},
      {"already on an encode of its own", 1, true, false},
  };
  const auto zoomer = viewer(invite, "198.51.100.64");
  ASSERT_TRUE(zoomer);
  {
    std::lock_guard lg{zoomer->input.view->mutex};
    zoomer->input.view->requested = {0.25, 0.25, 0.5, 0.5};
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config::webrtc.webrtc_max_encoder_sessions = c.max_sessions;
    zoomer->media.encode_key = c.on_own_encode ? "own:" + zoomer->guest.id : "";
    const auto placement = webrtc_viewer::place_viewer(*zoomer);
    EXPECT_EQ(placement.shared, c.shared);
    // The caller's word decides when it gives one.
    EXPECT_FALSE(webrtc_viewer::place_viewer(*zoomer, true).shared);
    EXPECT_TRUE(webrtc_viewer::place_viewer(*zoomer, false).shared);
  }
  zoomer->media.encode_key.clear();
}

} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The media libraries' own allocations, not ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return tf_testing::media_leak_suppressions;
}
#endif
