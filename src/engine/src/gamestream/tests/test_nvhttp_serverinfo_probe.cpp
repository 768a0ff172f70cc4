// /serverinfo over real HTTP (the curl tool) before and after a real encoder probe: the codec
// mask a client reads is what probing found, not the defaults.
#include <cstdlib>
#include <thread>

#include "core/globals.h"
#include "gamestream/nvhttp.h"
#include "gamestream/tests/nvhttp_test_support.h"
#include "platform/common.h"
#include "core/utility.h"
#include "testing/kept_creds.h"
#include "video/video.h"
#include "video/video_encoder.h"
#include "video/video_probe.h"
#include "video/video_status.h"

namespace {

using namespace std::chrono_literals;

class serverinfo_probe : public nvtest::config_fixture_t {
protected:
  void SetUp() override {
    config_fixture_t::SetUp();
    saved_video_ = config::video;
    // The built-in synthetic display, whatever X server the environment names.
    if (const char* display = std::getenv("DISPLAY")) {
      saved_display_ = display;
      ::unsetenv("DISPLAY");
    }
    // As the service does at start-up: it checks (and records) the capture permission.
    platform_ = platf::init();
    ASSERT_TRUE(platform_);
    auto host = test::kept_creds("Kestrove Gamestream Host");
    nvtest::write_file(config::nvhttp.cert, host.x509);
    nvtest::write_file(config::nvhttp.pkey, host.pkey);
    base_ = nvtest::free_base_port();
    ASSERT_NE(base_, 0);
    config::brindlow.port = base_;
    mail::man = std::make_shared<safe::mail_raw_t>();
    shutdown_ = mail::man->event<bool>(mail::shutdown);
    service_ = std::thread{[] { nvhttp::start(); }};
    for (int i = 0; i < 200 && codec_mask() < 0; ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }
  void TearDown() override {
    if (shutdown_) {
      shutdown_->raise(true);
    }
    if (service_.joinable()) {
      service_.join();
    }
    video::chosen_encoder = nullptr;
    video::reset_encoder_probe_results();
    config::video = saved_video_;
    video::active_hevc_mode = config::video.hevc_mode;
    video::active_av1_mode = config::video.av1_mode;
    if (!saved_display_.empty()) {
      ::setenv("DISPLAY", saved_display_.c_str(), 1);
    }
    config_fixture_t::TearDown();
  }

  std::string log_text() const {
    std::string out;
    for (const auto& line : logs_.messages()) {
      out += line.substr(0, 200) + "\n";
    }
    return out;
  }

  // ServerCodecModeSupport of GET /serverinfo, or -1 when the service did not answer.
  long codec_mask() const {
    const auto reply =
        nvtest::run("curl -s --max-time 20 http://127.0.0.1:" + std::to_string(base_) +
                    "/serverinfo?uniqueid=probe");
    if (reply.status != 0 || reply.output.find("<root") == std::string::npos) {
      return -1;
    }
    return nvtest::parse_xml(reply.output).get<long>("root.ServerCodecModeSupport", -1);
  }

  std::unique_ptr<platf::deinit_t> platform_;
  config::video_t saved_video_;
  std::string saved_display_;
  std::uint16_t base_ = 0;
  std::shared_ptr<safe::event_t<bool>> shutdown_;
  std::thread service_;
  nvtest::log_capture_t logs_;
};

TEST_F(serverinfo_probe, codec_mask_follows_what_the_software_encoders_can_do) {
  ASSERT_EQ(codec_mask(), 0x1) << "H.264 only before any probe";

  config::video.encoder = "software";
  config::video.hevc_mode = 2; // HEVC asked for, so the probe tests it
  config::video.av1_mode = 0;  // left to the probe: the software family prefers H.264
  ASSERT_EQ(video::probe_encoders(), 0) << log_text();
  ASSERT_EQ(video::chosen_encoder, &video::software);

  // libx265 gives HEVC. This display hands the encoders 8-bit 4:2:0 pictures only, so
  // neither 4:4:4 nor 10-bit passes for any codec.
  ASSERT_TRUE(video::software.hevc[video::PASSED]) << log_text();
  EXPECT_FALSE(video::software.h264[video::YUV444]);
  EXPECT_FALSE(video::software.hevc[video::YUV444]);
  EXPECT_FALSE(video::software.hevc[video::DYNAMIC_RANGE]);
  EXPECT_EQ(video::active_hevc_mode, 2);
  EXPECT_EQ(video::active_av1_mode, 1);
  // H.264 and HEVC, nothing else.
  EXPECT_EQ(codec_mask(), 0x101);
}

} // namespace
