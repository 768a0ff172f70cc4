#include "viewer/rtc/rtc_gst.h"

#include <pthread.h>

#include <mutex>
#include <thread>

#include "core/logging.h"
#include "viewer/rtc/rtc_peer.h"

namespace viewer_rtc {
namespace gst {

void start() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    for (const char* name : {"dtlsdec", "webrtcbin"}) {
      if (auto* factory = gst_element_factory_find(name)) {
        gst_object_unref(factory);
      } else {
        TF_LOG(warning) << "WebRTC: " << name << " is missing; browsers cannot connect";
      }
    }
  });
}

} // namespace gst

void warm_up() { gst::start(); }

namespace {

// Joined when the process ends. Made on first use, after the TLS library started, so that it
// is joined before that library's own clean-up runs at exit.
struct certificate_maker_t {
  std::thread thread;
  ~certificate_maker_t() {
    if (thread.joinable()) {
      thread.join();
    }
  }
};

} // namespace

void prepare_certificate() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst::start();
    static certificate_maker_t maker;
    maker.thread = std::thread{[] {
      pthread_setname_np(pthread_self(), "webrtc_dtls");
      // The DTLS elements make one certificate for the whole process when the first of them
      // is made; a peer connection made meanwhile waits for this one.
      if (auto* dtls = gst_element_factory_make("dtlsdec", nullptr)) {
        gst_object_unref(dtls);
        TF_LOG(debug) << "WebRTC: DTLS certificate made";
      }
    }};
  });
}

} // namespace viewer_rtc
