#pragma once
// A host ready for browser viewers, as the engine is once it runs: the platform's capture
// permission, an encoder chosen by the probe on the built-in display, the desktop app's lease
// held and hosting on; invites in the process-wide store and guests in the registry, all
// removed again after each test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/globals.h"
#include "core/thread_safe.h"
#include "guest/guest_session.h"
#include "guest/invite_file.h"
#include "guest/invite_store.h"
#include "guest/webrtc_invites.h"
#include "app_lease/app_lease.h"
#include "platform/common.h"
#include "video/video.h"
#include "video/video_probe.h"
#include "viewer_server/viewer_admit.h"
#include "viewer_server/viewer_guest_helpers.h"
#include "viewer_record/viewer_guest_record.h"
#include "viewer_supervision/viewer_manager.h"

namespace viewer_test {

// Once per program: the permission and the probe, as at the engine's start.
class host_environment_t : public ::testing::Environment {
public:
  void SetUp() override {
    ::unsetenv("DISPLAY"); // the built-in display, whatever X server the environment names
    if (!mail::man) {
      mail::man = std::make_shared<safe::mail_raw_t>();
    }
    platform_ = platf::init();
    ASSERT_TRUE(platform_);
    // A busy sanitised machine can miss the probe's first-packet second; it is asked again.
    for (int attempt = 0; attempt < 3 && video::probe_encoders() != 0; ++attempt) {
    }
    ASSERT_EQ(video::capture_readiness(), video::capture_readiness_e::ready);
  }
  void TearDown() override { platform_.reset(); }

private:
  std::unique_ptr<platf::deinit_t> platform_;
};

struct invite_t {
  std::string id;
  std::string token;
};

class host_fixture_t : public ::testing::Test {
protected:
  void SetUp() override {
    saved_max_viewers_ = config::webrtc.webrtc_max_viewers;
    config::webrtc.webrtc_max_viewers = 8;
    lease_ = app_lease::lease().acquire(app_lease::clock::now());
    ASSERT_TRUE(lease_);
    webrtc_invites::hosting().set(true);
    auto& manager = webrtc_viewer::manager();
    std::lock_guard lg{manager.mutex};
    manager.next_seq = 0;
    manager.stopping = false;
  }

  void TearDown() override {
    webrtc_viewer::end_all_viewers();
    guest_session::registry().clear(guest_session::end_reason_e::ended);
    for (const auto& invite : invites_) {
      webrtc_invites::store().revoke(invite.id);
    }
    if (lease_) {
      app_lease::lease().end(*lease_, app_lease::end_reason_e::released);
    }
    config::webrtc.webrtc_max_viewers = saved_max_viewers_;
  }

  // Fresh just before it is read, so a slow machine cannot let it go stale. A slow step
  // between two beats (an encoder probe on a loaded machine) may outlast the lease's time-out:
  // the host then takes the lease again, as the app does when it reconnects.
  void beat() {
    if (lease_ && !app_lease::lease().heartbeat(*lease_, app_lease::clock::now())) {
      lease_ = app_lease::lease().acquire(app_lease::clock::now());
    }
  }
  void drop_lease() {
    app_lease::lease().end(*lease_, app_lease::end_reason_e::released);
    lease_.reset();
  }

  invite_t make_invite(int max_viewers) {
    auto created = webrtc_invites::store().create("Crane room", 60, max_viewers,
                                                  webrtc_viewer::guest_now(), {}, false);
    EXPECT_TRUE(created);
    if (!created) {
      return {};
    }
    invites_.push_back({created->info.id, created->token});
    return invites_.back();
  }

  // A guest of that invite, admitted unless it waits for the host.
  std::string make_guest(const invite_t& invite, bool waiting = false) {
    auto added = guest_session::registry().add("Wren", invite.id, "Crane room", "192.0.2.40", {},
                                               waiting, 16, 32, webrtc_viewer::guest_now());
    const auto* guest = std::get_if<guest_session::guest_t>(&added);
    EXPECT_TRUE(guest);
    return guest ? guest->id : std::string{};
  }

  // The invite's viewer slots in use, as the store counts them.
  int active(const invite_t& invite) {
    for (const auto& info : webrtc_invites::store().list(webrtc_viewer::guest_now())) {
      if (info.id == invite.id) {
        return info.active;
      }
    }
    return -1;
  }

  static std::size_t table_size() {
    auto& manager = webrtc_viewer::manager();
    std::lock_guard lg{manager.mutex};
    return manager.viewers.size();
  }

  static bool in_table(const std::string& id) {
    auto& manager = webrtc_viewer::manager();
    std::lock_guard lg{manager.mutex};
    return manager.viewers.contains(id);
  }

  struct admitted_t {
    std::optional<webrtc_viewer::offer_result_t> refusal;
    std::shared_ptr<webrtc_viewer::viewer_t> viewer;
  };
  admitted_t admit(const std::string& token, const std::string& address,
                   const std::string& guest_id = {}) {
    beat();
    admitted_t out;
    out.refusal = webrtc_viewer::admit(webrtc_viewer::manager(), token, address, guest_id, out.viewer);
    return out;
  }

  std::optional<std::uint64_t> lease_;
  int saved_max_viewers_ = 0;
  std::vector<invite_t> invites_;
};

} // namespace viewer_test
