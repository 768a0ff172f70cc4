// The browser-hosting switch over the desktop app's lease, the owner's choice and the option.

#include <gtest/gtest.h>

#include <optional>

#include "config/config.h"
#include "guest/webrtc_invites.h"
#include "app_lease/app_lease.h"

namespace {

class InviteHosting : public testing::Test {
protected:
  void TearDown() override {
    drop_lease();
    config::webrtc.hosting_enabled = saved_option_;
  }
  void take_lease() {
    lease_ = app_lease::lease().acquire(app_lease::clock::now());
    ASSERT_TRUE(lease_);
  }
  void drop_lease() {
    if (lease_) {
      app_lease::lease().end(*lease_, app_lease::end_reason_e::released);
      lease_.reset();
    }
  }
  // Fresh just before it is read, so a slow machine cannot let it go stale.
  void beat() {
    if (lease_) {
      app_lease::lease().heartbeat(*lease_, app_lease::clock::now());
    }
  }

  std::optional<std::uint64_t> lease_;
  bool saved_option_ = config::webrtc.hosting_enabled;
};

TEST_F(InviteHosting, OnOnlyWithTheLeaseAndAChoiceOrOptionThatSaysOn) {
  struct case_t {
    bool lease;
    std::optional<bool> choice;
    bool option;
    bool chosen;
    bool enabled;
  };
  const case_t cases[] = {
      {false, std::nullopt, false, false, false},
      {false, std::nullopt, true, true, false},
      {false, false, false, false, false},
      {false, false, true, false, false},
      {false, true, false, true, false},
      {false, true, true, true, false},
      {true, std::nullopt, false, false, false},
      {true, std::nullopt, true, true, true},
      {true, false, false, false, false},
      {true, false, true, false, false},
      {true, true, false, true, true},
      {true, true, true, true, true},
  };
  for (const auto& c : cases) {
    const auto where = testing::Message()
                       << "lease " << c.lease << ", choice " << (c.choice ? int(*c.choice) : -1)
                       << ", option " << c.option;
    webrtc_invites::hosting_t hosting;
    if (c.choice) {
      hosting.set(*c.choice);
    }
    config::webrtc.hosting_enabled = c.option;
    if (c.lease) {
      take_lease();
      beat();
    }
    EXPECT_EQ(hosting.chosen(), c.chosen) << where;
    EXPECT_EQ(hosting.enabled(), c.enabled) << where;
    drop_lease();
  }
}

TEST_F(InviteHosting, TheLatestChoiceHoldsAndTheOptionNoLongerCounts) {
  webrtc_invites::hosting_t hosting;
  config::webrtc.hosting_enabled = true;
  hosting.set(false);
  EXPECT_FALSE(hosting.chosen());
  hosting.set(true);
  config::webrtc.hosting_enabled = false;
  EXPECT_TRUE(hosting.chosen());
  EXPECT_EQ(&webrtc_invites::hosting(), &webrtc_invites::hosting());
}

} // namespace
