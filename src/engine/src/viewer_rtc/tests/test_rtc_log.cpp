// The media framework's warnings and errors reach the engine log once forwarding is on, and
// only then; a message repeated in a flood is one line.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <string>

#include "testing/log_capture.h"
#include "testing/media_leak_suppressions.h"
#include "viewer_rtc/rtc_log.h"

namespace {

// webrtcbin's ICE agent refuses a TURN server it cannot read, with an error of its own.
void refuse_a_turn_server(const char* url) {
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  ASSERT_NE(webrtc, nullptr);
  gboolean added = TRUE;
  g_signal_emit_by_name(webrtc, "add-turn-server", url, &added);
  EXPECT_FALSE(added);
  gst_object_unref(webrtc);
}

constexpr const char* refusal = "unknown scheme 'garbage'";

TEST(RtcLog, TheFrameworksOwnErrorsAndWarningsReachTheLogOnlyWhileForwarded) {
  test::log_capture_t logs;
  viewer_rtc::forward_library_log(false);
  gst_init(nullptr, nullptr);
  refuse_a_turn_server("garbage://one.example:3478");
  EXPECT_EQ(logs.count(refusal), 0) << "not forwarded: the library's output goes nowhere";

  viewer_rtc::forward_library_log(true);
  viewer_rtc::forward_library_log(true); // twice changes nothing
  refuse_a_turn_server("garbage://two.example:3478");
  EXPECT_EQ(logs.count_severity(::error.severity), 1);
  EXPECT_EQ(logs.count(std::string{"WebRTC: webrtcnice: "} + refusal), 1);

  // GLib's own warnings too: a property that the element does not have.
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  ASSERT_NE(queue, nullptr);
  g_object_set(queue, "no-such-property-here", 1, nullptr);
  gst_object_unref(queue);
  EXPECT_EQ(logs.count("no-such-property-here"), 1);
  EXPECT_EQ(logs.count("WebRTC: GLib-GObject: "), 1);

  viewer_rtc::forward_library_log(false);
  refuse_a_turn_server("garbage://three.example:3478");
  EXPECT_EQ(logs.count(refusal), 1) << "removed again";
}

TEST(RtcLog, AFloodOfOneMessageIsOneLine) {
  test::log_capture_t logs;
  viewer_rtc::forward_library_log(true);
  for (int n = 0; n < 50; ++n) {
    refuse_a_turn_server("flooding://flood.example:3478");
  }
  viewer_rtc::forward_library_log(false);
  EXPECT_EQ(logs.count("unknown scheme 'flooding'"), 1);
}

} // namespace
#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The media libraries' own allocations, not ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return tf_testing::media_leak_suppressions;
}
#endif
