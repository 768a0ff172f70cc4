#include "viewer_rtc/rtc_gst.h"

#include <pthread.h>

#include <mutex>
#include <thread>

#include "core/logging.h"
#include "viewer_rtc/rtc_peer.h"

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

void make_certificate() {
  static std::once_flag once;
  std::call_once(once, [] {
    start();
    // The DTLS elements make one certificate for the whole process when the first of them is
    // made. It is made here, on the thread that asks or on one of ours: made on one of
    // webrtcbin's own threads, the TLS library's state of that thread was at times reported
    // as leaked at exit.
    if (auto* dtls = gst_element_factory_make("dtlsdec", nullptr)) {
      gst_object_unref(dtls);
      TF_LOG(debug) << "WebRTC: DTLS certificate made";
    }
  });
}

} // namespace gst

void warm_up() { gst::start(); }

namespace {

struct certificate_maker_t {
  std::mutex mutex;
  std::thread thread;
  ~certificate_maker_t() { join(); }
  void join() {
    std::lock_guard lock{mutex};
    if (thread.joinable()) {
      thread.join();
    }
  }
};

// Made on first use, after the TLS library started, so that a thread still running is joined
// before that library's own clean-up at exit.
certificate_maker_t& maker() {
  static certificate_maker_t made;
  return made;
}

} // namespace

void prepare_certificate() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& m = maker();
    std::lock_guard lock{m.mutex};
    m.thread = std::thread{[] {
      pthread_setname_np(pthread_self(), "webrtc_dtls");
      gst::make_certificate();
    }};
  });
}

void finish_certificate() { maker().join(); }

} // namespace viewer_rtc
