#pragma once
// Shared between the facade's .cpp files: GStreamer start-up and small owning handles.

#include <gst/gst.h>

#include <memory>

namespace viewer_rtc::gst {

void start(); // gst_init once
// The DTLS certificate, once, on the calling thread; a call while another thread makes it waits.
void make_certificate();

struct unref_t {
  void operator()(gpointer object) const {
    if (object != nullptr) {
      gst_object_unref(object);
    }
  }
};
template <class T> using ref_t = std::unique_ptr<T, unref_t>;

} // namespace viewer_rtc::gst
