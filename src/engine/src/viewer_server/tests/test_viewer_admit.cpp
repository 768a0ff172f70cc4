// Admission of browser viewers against the real guest registry and invite store: every
// refusal with its status, text and log line, the counts given back after each, a guest's
// reconnection replacing its older viewer, the first admission's number and the viewer's id,
// and one failure per wrong token even when a guest id comes with it.
#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "viewer_server/tests/viewer_admit_support.h"
#include "viewer_server/viewer_admit.h"
#include "viewer_record/viewer_record.h"

namespace {

using viewer_test::host_fixture_t;
using viewer_test::invite_t;

// For the whole program, the teardown tests' file included.
const auto* const host = ::testing::AddGlobalTestEnvironment(new viewer_test::host_environment_t);

class viewer_admit : public host_fixture_t {};

TEST_F(viewer_admit, EveryRefusalLeavesTheCountsAsTheyWere) {
  struct case_t {
    const char* what;
    // Puts the host in the refusing state; returns the token and the guest id to present.
    std::function<std::pair<std::string, std::string>(host_fixture_t&)> arrange;
    int status;
    std::string body;
    int severity; // of the log line, -1 for none
    std::string line;
    std::function<void()> undo;
  };
  const std::string address = "198.51.100.7";
  const std::string prefix = "WebRTC viewer [" + address + "]: ";
  invite_t open = make_invite(4);
  invite_t full = make_invite(1);
  invite_t other = make_invite(4);
  // One viewer on the full invite, through the whole table.
  ASSERT_FALSE(admit(full.token, "198.51.100.99", make_guest(full)).refusal);
  const auto ready_encoder = video::chosen_encoder;

  const case_t cases[] = {
      {"no live invite has the token",
       [&](auto&) { return std::pair{std::string{"not-a-token"}, std::string{}}; }, 401,
       "This invite link is invalid, expired or revoked.", ::info.severity,
       prefix + "invalid, expired or revoked invite", {}},
      {"the invite's own limit",
       [&](auto&) { return std::pair{full.token, std::string{}}; }, 503,
       "This invite already has the maximum number of viewers.", -1, "", {}},
      {"the host's limit",
       [&](auto&) {
         config::webrtc.webrtc_max_viewers = 1;
         return std::pair{open.token, std::string{}};
       },
       503, "The host already has the maximum number of viewers.", -1, "",
       [] { config::webrtc.webrtc_max_viewers = 8; }},
      {"the manager stopping",
       [&](auto&) {
         auto& manager = webrtc_viewer::manager();
         std::lock_guard lg{manager.mutex};
         manager.stopping = true;
         return std::pair{open.token, std::string{}};
       },
       503, "The host is shutting down.", -1, "",
       [] {
         auto& manager = webrtc_viewer::manager();
         std::lock_guard lg{manager.mutex};
         manager.stopping = false;
       }},
      {"no guest id", [&](auto&) { return std::pair{open.token, std::string{}}; }, 403,
       "Join from the invite page.", -1, "", {}},
      {"a guest waiting for the host",
       [&](auto&) { return std::pair{open.token, make_guest(open, true)}; }, 403,
       "Waiting for the host to let you in.", -1, "", {}},
      {"a guest of another invite",
       [&](auto&) { return std::pair{open.token, make_guest(other)}; }, 403,
       "This guest session has ended.", -1, "", {}},
      {"a guest id nobody has",
       [&](auto&) {
         return std::pair{open.token, std::string{"0123456789abcdef0123456789abcdef"}};
       },
       403, "This guest session has ended.", -1, "", {}},
      {"hosting switched off while the app is open",
       [&](auto&) {
         webrtc_invites::hosting().set(false);
         return std::pair{open.token, make_guest(open)};
       },
       409, "The host isn't hosting right now.", -1, "",
       [] { webrtc_invites::hosting().set(true); }},
      {"the app not open",
       [&](auto&) {
         drop_lease();
         return std::pair{open.token, make_guest(open)};
       },
       409, "Kestrove isn't open on the host PC. Open Kestrove there to share.", -1, "",
       [&] {
         lease_ = app_lease::lease().acquire(app_lease::clock::now());
       }},
      {"a probe that found no display",
       [&](auto&) {
         video::chosen_encoder = nullptr;
         video::probe_saw_display.store(false);
         return std::pair{open.token, make_guest(open)};
       },
       503, "host_unavailable:no_display", ::warning.severity,
       prefix + "refused, the host cannot capture (no_display)",
       [&] {
         video::chosen_encoder = ready_encoder;
         video::probe_saw_display.store(true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto token_and_guest = c.arrange(*this);
    const auto viewers_before = table_size();
    const auto open_before = active(open);
    const auto full_before = active(full);
    test::log_capture_t logs;
    const auto got = admit(token_and_guest.first, address, token_and_guest.second);
    logs.stop();
    if (c.undo) {
      c.undo();
    }
    ASSERT_TRUE(got.refusal);
    EXPECT_EQ(got.refusal->status, c.status);
    EXPECT_EQ(got.refusal->body, c.body);
    EXPECT_TRUE(got.refusal->location.empty());
    ASSERT_TRUE(got.viewer); // made, but not kept
    EXPECT_FALSE(in_table(got.viewer->guest.id));
    EXPECT_EQ(table_size(), viewers_before);
    EXPECT_EQ(active(open), open_before);
    EXPECT_EQ(active(full), full_before);
    if (c.severity >= 0) {
      EXPECT_EQ(logs.count_exact(c.severity, c.line), 1);
    }
    EXPECT_EQ(logs.count("admitted with invite"), 0);
  }
}

TEST_F(viewer_admit, AnAddressBlockedAfterTenBadTokensGetsTooManyAttempts) {
  const std::string address = "198.51.100.8";
  const auto invite = make_invite(4);
  for (int i = 0; i < 10; ++i) {
    const auto got = admit("guess-" + std::to_string(i), address);
    ASSERT_TRUE(got.refusal);
    ASSERT_EQ(got.refusal->status, 401);
  }
  const auto viewers_before = table_size();
  test::log_capture_t logs;
  // Even the right token: the address is blocked for a while.
  const auto got = admit(invite.token, address);
  ASSERT_TRUE(got.refusal);
  EXPECT_EQ(got.refusal->status, 429);
  EXPECT_EQ(got.refusal->body, "Too many invalid attempts. Try again later.");
  EXPECT_EQ(logs.count_exact(::warning.severity,
                             "WebRTC viewer [" + address +
                                 "]: too many invalid invite tokens, rejecting"),
            1);
  EXPECT_EQ(table_size(), viewers_before);
  EXPECT_EQ(active(invite), 0);
}

// Checking a guest's token for its reconnection counts nothing of its own: the admission
// after it counts the one failure.
TEST_F(viewer_admit, AWrongTokenWithAGuestIdCountsOneFailure) {
  const std::string address = "198.51.100.9";
  const auto invite = make_invite(4);
  const auto guest = make_guest(invite);
  for (int i = 0; i < 10; ++i) {
    const auto got = admit("guess-" + std::to_string(i), address, guest);
    ASSERT_TRUE(got.refusal);
    ASSERT_EQ(got.refusal->status, 401) << "attempt " << i + 1;
  }
  const auto got = admit("guess-10", address, guest);
  ASSERT_TRUE(got.refusal);
  EXPECT_EQ(got.refusal->status, 429);
}

TEST_F(viewer_admit, TheFirstViewerGetsNumberOneAndAHexId) {
  const auto invite = make_invite(4);
  const auto guest = make_guest(invite);
  test::log_capture_t logs;
  const auto got = admit(invite.token, "198.51.100.10", guest);
  ASSERT_FALSE(got.refusal) << got.refusal->status << " " << got.refusal->body;
  const auto& viewer = *got.viewer;
  EXPECT_EQ(viewer.supervision.seq, 1u);
  EXPECT_EQ(viewer.guest.id.size(), 32u);
  EXPECT_TRUE(std::all_of(viewer.guest.id.begin(), viewer.guest.id.end(), [](char c) {
    return std::string_view{"0123456789abcdef"}.find(c) != std::string_view::npos;
  })) << viewer.guest.id;
  EXPECT_EQ(viewer.guest.invite, invite.id);
  EXPECT_EQ(viewer.guest.guest_id, guest);
  EXPECT_EQ(viewer.guest.address, "198.51.100.10");
  EXPECT_EQ(viewer.guest.self.lock(), got.viewer);
  EXPECT_TRUE(in_table(viewer.guest.id));
  EXPECT_EQ(active(invite), 1);
  EXPECT_FALSE(viewer.supervision.ready);

  const auto second = admit(invite.token, "198.51.100.11", make_guest(invite));
  ASSERT_FALSE(second.refusal);
  EXPECT_EQ(second.viewer->supervision.seq, 2u);
  EXPECT_NE(second.viewer->guest.id, viewer.guest.id);

  webrtc_viewer::mark_ready(webrtc_viewer::manager(), got.viewer, "WebRTC");
  {
    auto& manager = webrtc_viewer::manager();
    std::lock_guard lg{manager.mutex};
    EXPECT_TRUE(viewer.supervision.ready);
    EXPECT_NE(viewer.supervision.ready_at, std::chrono::steady_clock::time_point{});
  }
  EXPECT_EQ(logs.count_exact(::info.severity,
                             "WebRTC viewer [198.51.100.10]: admitted with invite " + invite.id +
                                 " (WebRTC)"),
            1);
}

TEST_F(viewer_admit, AGuestThatReconnectsReplacesItsOlderViewerEvenAtTheLimit) {
  struct case_t {
    const char* what;
    int invite_limit;
    int host_limit;
  };
  const case_t cases[] = {{"the invite's limit", 1, 8}, {"the host's limit", 4, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config::webrtc.webrtc_max_viewers = c.host_limit;
    const auto invite = make_invite(c.invite_limit);
    const auto guest = make_guest(invite);
    const auto first = admit(invite.token, "198.51.100.12", guest);
    ASSERT_FALSE(first.refusal);
    test::log_capture_t logs;
    const auto again = admit(invite.token, "198.51.100.12", guest);
    ASSERT_FALSE(again.refusal) << again.refusal->status << " " << again.refusal->body;
    EXPECT_FALSE(in_table(first.viewer->guest.id));
    EXPECT_TRUE(in_table(again.viewer->guest.id));
    EXPECT_EQ(table_size(), 1u);
    EXPECT_EQ(active(invite), 1);
    EXPECT_EQ(logs.count_exact(::info.severity,
                               "WebRTC guest [Wren]: new connection replaces the previous one"),
              1);
    EXPECT_EQ(logs.count_exact(::info.severity,
                               "WebRTC viewer [198.51.100.12]: disconnected"),
              1);
    webrtc_viewer::end_all_viewers();
  }
}

TEST_F(viewer_admit, AGuestWithAnotherInvitesTokenReplacesNothing) {
  config::webrtc.webrtc_max_viewers = 8;
  const auto own = make_invite(4);
  const auto other = make_invite(1);
  const auto guest = make_guest(own);
  const auto first = admit(own.token, "198.51.100.13", guest);
  ASSERT_FALSE(first.refusal);
  // The other invite has room: its slot is taken, then given back for the guest's invite.
  test::log_capture_t logs;
  const auto got = admit(other.token, "198.51.100.13", guest);
  ASSERT_TRUE(got.refusal);
  EXPECT_EQ(got.refusal->status, 403);
  EXPECT_EQ(got.refusal->body, "This guest session has ended.");
  EXPECT_TRUE(in_table(first.viewer->guest.id));
  EXPECT_EQ(active(own), 1);
  EXPECT_EQ(active(other), 0);
  EXPECT_EQ(logs.count("new connection replaces"), 0);

  // With the other invite full, nothing is taken out to make room either.
  const auto holder = admit(other.token, "198.51.100.14", make_guest(other));
  ASSERT_FALSE(holder.refusal);
  const auto full = admit(other.token, "198.51.100.13", guest);
  ASSERT_TRUE(full.refusal);
  EXPECT_EQ(full.refusal->status, 503);
  EXPECT_TRUE(in_table(first.viewer->guest.id));
  EXPECT_TRUE(in_table(holder.viewer->guest.id));
}

} // namespace
