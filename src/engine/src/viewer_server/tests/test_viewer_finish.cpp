// The one teardown of browser viewers and the entry points around it, on viewers admitted as
// browsers are: one whose media never started, one with what media start gives a viewer (an
// input context, a budget entry, an open microphone, a peer connection), a guest's gamepads
// kept or ended, two viewers on one live shared encode, ending every viewer, marking an
// invite's viewers and counting them.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "audio/mic_hub.h"
#include "budget/stream_budget_estimator.h"
#include "budget/stream_budget_planner.h"
#include "core/crypto.h"
#include "gamestream/nvhttp.h"
#include "gamestream/nvhttp_authorization.h"
#include "input/input.h"
#include "testing/kept_creds.h"
#include "testing/log_capture.h"
#include "testing/media_leak_suppressions.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_server/tests/viewer_admit_support.h"
#include "viewer_server/viewer_admit.h"
#include "viewer_media/viewer_encode_registry.h"
#include "viewer_supervision/viewer_player_sync.h"
#include "viewer_record/viewer_record.h"
#include "viewer/webrtc_viewer.h"

namespace {

using namespace std::chrono_literals;
using viewer_test::host_fixture_t;
using webrtc_viewer::viewer_t;

class viewer_finish : public host_fixture_t {
protected:
  // Admitted and then taken out of the table, as every caller of finish does.
  std::shared_ptr<viewer_t> admitted_and_dropped(const viewer_test::invite_t& invite,
                                                 const std::string& guest,
                                                 const std::string& address) {
    auto got = admit(invite.token, address, guest);
    EXPECT_FALSE(got.refusal);
    if (got.refusal) {
      return nullptr;
    }
    auto& manager = webrtc_viewer::manager();
    std::lock_guard lg{manager.mutex};
    manager.viewers.erase(got.viewer->guest.id);
    return got.viewer;
  }

  static std::string offer(const std::string& name) {
    std::ifstream in{std::string{TF_SOURCE_DIR} + "/src/engine/src/viewer_server/tests/offers/" +
                     name};
    return {std::istreambuf_iterator<char>{in}, {}};
  }
};

TEST_F(viewer_finish, AViewerWhoseMediaNeverStartedGivesBackItsSlotAndLogs) {
  const auto invite = make_invite(2);
  const auto guest = make_guest(invite);
  // The guest's controllers of an earlier visit are still there.
  auto earlier = input::alloc(std::make_shared<safe::mail_raw_t>(), "guest:" + guest, 0x4, "");
  auto viewer = admitted_and_dropped(invite, guest, "198.51.100.20");
  ASSERT_TRUE(viewer);
  guest_session::registry().set_transport(guest, "webrtc", 12, "lan");
  ASSERT_EQ(active(invite), 1);

  test::log_capture_t logs;
  webrtc_viewer::manager().finish({viewer});
  logs.stop();
  EXPECT_EQ(logs.count_exact(::info.severity, "WebRTC viewer [198.51.100.20]: disconnected"), 1);
  EXPECT_EQ(logs.count("close failed"), 0);
  EXPECT_EQ(active(invite), 0);
  const auto after = guest_session::registry().get(guest);
  ASSERT_TRUE(after) << "ending a viewer never removes its guest";
  EXPECT_EQ(after->transport, "pending");
  EXPECT_TRUE(viewer->media.mic->closed);
  EXPECT_TRUE(viewer->media.shutdown_event->peek());
  // No input context, so the guest's controllers were left alone.
  EXPECT_EQ(input::alloc(std::make_shared<safe::mail_raw_t>(), "guest:" + guest, 0x4, ""),
            earlier);
}

TEST_F(viewer_finish, AStartedViewerLeavesItsBudgetMicrophoneAndPeerConnection) {
  const auto invite = make_invite(2);
  const auto guest = make_guest(invite);
  auto viewer = admitted_and_dropped(invite, guest, "198.51.100.21");
  ASSERT_TRUE(viewer);

  // What media start gives it.
  viewer->media.budget_key = "browser:" + viewer->guest.id;
  stream_budget::session_facts_t facts;
  facts.id = viewer->media.budget_key;
  facts.name = "Wren";
  facts.height = 1080;
  facts.fps = 60;
  stream_budget::host().update(facts, std::chrono::steady_clock::now(),
                               stream_budget::unix_now());
  ASSERT_TRUE(stream_budget::host().plan(viewer->media.budget_key));
  {
    std::lock_guard lg{viewer->media.mic->mutex};
    viewer->media.mic->source = mic_input::hub().open("Wren (browser)");
    viewer->media.mic->opened = true;
  }
  viewer_rtc::warm_up();
  auto made = viewer_rtc::peer_connection_t::create(offer("h264_first.sdp"), {}, {});
  ASSERT_TRUE(made.pc) << made.error;
  std::shared_ptr<viewer_rtc::peer_connection_t> pc = std::move(made.pc);
  viewer->media.pc = pc;

  test::log_capture_t logs;
  webrtc_viewer::manager().finish({viewer});
  logs.stop();
  EXPECT_FALSE(stream_budget::host().plan(viewer->media.budget_key));
  EXPECT_EQ(logs.count_exact(::info.severity, "Owner mic: Wren (browser) disconnected"), 1);
  EXPECT_TRUE(viewer->media.mic->closed);
  EXPECT_FALSE(viewer->media.mic->opened);
  EXPECT_FALSE(viewer->media.pc);
  EXPECT_EQ(pc.use_count(), 1) << "the viewer let its peer connection go";
  // The facade's close reports nothing by throwing, so teardown has no failure to log here.
  EXPECT_EQ(logs.count("]: close failed: "), 0);
  EXPECT_EQ(logs.count_exact(::info.severity, "WebRTC viewer [198.51.100.21]: disconnected"), 1);
  EXPECT_EQ(active(invite), 0);
}

TEST_F(viewer_finish, AnAdmittedGuestKeepsItsGamepadsAWhileOthersLoseThemAtOnce) {
  enum class guest_e { admitted, pending, removed };
  struct case_t {
    const char* what;
    guest_e guest;
    bool kept;
  };
  const case_t cases[] = {
      {"still admitted", guest_e::admitted, true},
      {"back to waiting for the host", guest_e::pending, false},
      {"removed", guest_e::removed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto invite = make_invite(4);
    auto viewer = admitted_and_dropped(invite, make_guest(invite), "198.51.100.22");
    ASSERT_TRUE(viewer);
    // The guest the viewer stands for, in the state the case names by the time it ends.
    if (c.guest == guest_e::pending) {
      viewer->guest.guest_id = make_guest(invite, true);
    } else if (c.guest == guest_e::removed) {
      guest_session::registry().remove(viewer->guest.guest_id, guest_session::end_reason_e::kicked);
    }
    const auto key = "guest:" + viewer->guest.guest_id;
    viewer->input.input = input::alloc(viewer->media.mail, key, 0x4, "");
    const auto context = viewer->input.input;
    webrtc_viewer::manager().finish({viewer});
    EXPECT_FALSE(viewer->input.input);
    // A reconnecting viewer of the guest finds the same context, gamepads and all, only while
    // they are kept.
    const auto again = input::alloc(std::make_shared<safe::mail_raw_t>(), key, 0x4, "");
    EXPECT_EQ(again == context, c.kept);
    input::terminate_gamepads(key);
  }
}

TEST_F(viewer_finish, TwoViewersOnOneSharedEncodeLeaveItRunningThenDestroyIt) {
  const auto invite = make_invite(4);
  std::vector<std::shared_ptr<viewer_t>> viewers;
  for (const auto* address : {"198.51.100.23", "198.51.100.24"}) {
    viewers.push_back(admitted_and_dropped(invite, make_guest(invite), address));
    ASSERT_TRUE(viewers.back());
  }
  video::config_t request{};
  request.width = 320;
  request.height = 180;
  request.framerate = 30;
  request.bitrate = 1000;
  request.slices_per_frame = 1;
  request.encoder_csc_mode = 2;
  video::capture_options_t options;
  options.fit = true;
  const std::string key = "tier:540:0";
  {
    auto encode = std::make_unique<webrtc_encodes::encode_t>(
        key, request, options, std::make_shared<std::atomic<std::uint32_t>>(320U << 16 | 180U));
    for (const auto& viewer : viewers) {
      webrtc_encodes::member_t member;
      member.id = viewer->guest.id;
      member.mail = viewer->media.mail;
      member.packets = viewer->media.mail->queue<video::packet_t>(mail::video_packets);
      encode->add(std::move(member));
      viewer->media.encode_key = key;
    }
    auto& registry = webrtc_viewer::encode_registry();
    std::lock_guard lg{registry.mutex};
    registry.encodes.emplace(key, std::move(encode));
  }
  const auto members = [&]() -> std::optional<std::size_t> {
    auto& registry = webrtc_viewer::encode_registry();
    std::lock_guard lg{registry.mutex};
    const auto found = registry.encodes.find(key);
    if (found == registry.encodes.end()) {
      return std::nullopt;
    }
    return found->second->size();
  };

  const auto second_queue = viewers[1]->media.mail->queue<video::packet_t>(mail::video_packets);
  webrtc_viewer::manager().finish({viewers[0]});
  EXPECT_TRUE(viewers[0]->media.encode_key.empty());
  EXPECT_EQ(members(), 1u);
  // The one left is still served.
  while (second_queue->pop(0ms)) {
  }
  EXPECT_TRUE(second_queue->pop(20s)) << "no packet for the member left";
  webrtc_viewer::manager().finish({viewers[1]});
  EXPECT_TRUE(viewers[1]->media.encode_key.empty());
  EXPECT_EQ(members(), std::nullopt);
}

TEST_F(viewer_finish, EndingEveryViewerWithNoneStillRemovesShareLinkPairings) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tf-viewer-finish-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto saved = config::nvhttp;
  config::nvhttp.file_state = (dir / "state.json").string();
  const auto creds = test::kept_creds("Wren's player");
  const auto paired = nvhttp::pair_session_client("Wren's player", creds.x509, 0x3, "guest-7");
  ASSERT_TRUE(std::holds_alternative<std::string>(paired));
  const auto uuid = std::get<std::string>(paired);
  {
    auto& table = webrtc_viewer::player_table();
    std::lock_guard lg{table.mutex};
    table.players["guest-7"] = {uuid, 0x3, false, true, creds.x509};
    table.players["guest-8"] = {"cloud-uuid", 0x3, false, false, ""};
  }

  test::log_capture_t logs;
  EXPECT_EQ(webrtc_viewer::end_all_viewers(), 0u);
  logs.stop();
  EXPECT_TRUE(nvhttp::get_cert_by_uuid(uuid).empty());
  EXPECT_EQ(logs.count_exact(::info.severity, "Removed 1 share-link Kestrove Player pairing(s)"),
            1);
  {
    auto& table = webrtc_viewer::player_table();
    std::lock_guard lg{table.mutex};
    EXPECT_FALSE(table.players.contains("guest-7"));
    EXPECT_TRUE(table.players.contains("guest-8")) << "cloud pairings stay";
    table.players.clear();
  }
  config::nvhttp = saved;
  std::filesystem::remove_all(dir);
}

TEST_F(viewer_finish, EndingEveryViewerEndsThemAllAndCountsThem) {
  const auto invite = make_invite(4);
  for (const auto* address : {"198.51.100.25", "198.51.100.26"}) {
    ASSERT_FALSE(admit(invite.token, address, make_guest(invite)).refusal);
  }
  ASSERT_EQ(active(invite), 2);
  test::log_capture_t logs;
  EXPECT_EQ(webrtc_viewer::end_all_viewers(), 2u);
  logs.stop();
  EXPECT_EQ(table_size(), 0u);
  EXPECT_EQ(active(invite), 0);
  EXPECT_EQ(logs.count("]: disconnected"), 2);
}

TEST_F(viewer_finish, DisconnectingAnInviteMarksBothItsViewersWhichStillCount) {
  auto& manager = webrtc_viewer::manager();
  EXPECT_EQ(webrtc_viewer::active_viewer_count(), 0);
  manager.start();
  const auto invite = make_invite(4);
  const auto other = make_invite(4);
  std::vector<std::shared_ptr<viewer_t>> marked;
  for (const auto* address : {"198.51.100.27", "198.51.100.28"}) {
    auto got = admit(invite.token, address, make_guest(invite));
    ASSERT_FALSE(got.refusal);
    marked.push_back(got.viewer);
  }
  auto kept = admit(other.token, "198.51.100.29", make_guest(other));
  ASSERT_FALSE(kept.refusal);
  webrtc_viewer::mark_ready(manager, kept.viewer, "WebRTC");
  EXPECT_EQ(webrtc_viewer::active_viewer_count(), 3) << "ready or not, every viewer counts";

  webrtc_viewer::disconnect_invite(invite.id);
  EXPECT_TRUE(marked[0]->supervision.closing.load());
  EXPECT_TRUE(marked[1]->supervision.closing.load());
  EXPECT_FALSE(kept.viewer->supervision.closing.load());
  EXPECT_EQ(webrtc_viewer::active_viewer_count(), 3) << "marked, not yet dropped";
  webrtc_viewer::disconnect_invite("no-such-invite");
  EXPECT_EQ(webrtc_viewer::active_viewer_count(), 3);

  // The manager's stop ends what is left in its table.
  test::log_capture_t logs;
  manager.stop();
  logs.stop();
  EXPECT_EQ(logs.count("]: disconnected"), 3);
  EXPECT_EQ(active(invite), 0);
  EXPECT_EQ(active(other), 0);
  EXPECT_EQ(webrtc_viewer::active_viewer_count(), 0);
}

// Browsers joining, reconnecting and leaving (DELETE, then the supervision pass that drops
// the viewer) while the lease's end ends everyone and an invite is disconnected: every viewer
// that got in is ended exactly once and every slot comes back. Also what the ThreadSanitizer
// run (scripts/tsan-test) watches.
TEST_F(viewer_finish, AdmissionClosingAndTeardownAtOnce) {
  constexpr int admitters = 3;
  constexpr int rounds = 60;
  const auto invite = make_invite(16);
  std::vector<std::string> guests;
  for (int i = 0; i < admitters; ++i) {
    guests.push_back(make_guest(invite));
  }
  auto& manager = webrtc_viewer::manager();
  std::atomic<int> admitted{0};
  std::atomic<int> running{admitters};
  test::log_capture_t logs;
  std::vector<std::jthread> threads;
  for (int i = 0; i < admitters; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < rounds; ++round) {
        beat();
        std::shared_ptr<viewer_t> viewer;
        const auto address = "198.51.100." + std::to_string(40 + i);
        if (!webrtc_viewer::admit(manager, invite.token, address, guests[i], viewer)) {
          ++admitted;
          webrtc_viewer::mark_ready(manager, viewer, "WebRTC");
          if (round % 2 == 0) {
            viewer->supervision.closing.store(true); // DELETE of its resource
            manager.wake.notify_all();
          }
        }
      }
      --running;
    });
  }
  // A browser without a guest id is counted, then refused and its slot given back, while the
  // others come and go.
  threads.emplace_back([&] {
    while (running.load() > 0) {
      beat();
      std::shared_ptr<viewer_t> viewer;
      const auto refused = webrtc_viewer::admit(manager, invite.token, "198.51.100.50", {}, viewer);
      EXPECT_TRUE(refused && refused->status == 403);
    }
  });
  // The supervision pass: ready viewers that were asked to close leave the table and end.
  threads.emplace_back([&] {
    while (running.load() > 0) {
      std::vector<std::shared_ptr<viewer_t>> ending;
      {
        std::lock_guard lg{manager.mutex};
        for (auto it = manager.viewers.begin(); it != manager.viewers.end();) {
          if (it->second->supervision.ready && it->second->supervision.closing.load()) {
            ending.push_back(std::move(it->second));
            it = manager.viewers.erase(it);
          } else {
            ++it;
          }
        }
      }
      manager.finish(ending);
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {
    while (running.load() > 0) {
      webrtc_viewer::disconnect_invite(invite.id);
      EXPECT_GE(webrtc_viewer::active_viewer_count(), 0);
      webrtc_viewer::end_all_viewers();
      std::this_thread::yield();
    }
  });
  threads.clear();
  webrtc_viewer::end_all_viewers();
  logs.stop();

  EXPECT_GT(admitted.load(), 0);
  EXPECT_EQ(table_size(), 0u);
  EXPECT_EQ(active(invite), 0) << "every slot taken was given back once";
  // The refused browser's viewers may be ended too, by an end that came between its counting
  // and its refusal; the admitted ones are all ended, once each.
  int ended = 0;
  for (int i = 0; i < admitters; ++i) {
    ended += logs.count("WebRTC viewer [198.51.100." + std::to_string(40 + i) + "]: disconnected");
  }
  EXPECT_EQ(ended, admitted.load());
}

} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The media libraries' own allocations, not ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return tf_testing::media_leak_suppressions;
}
#endif
