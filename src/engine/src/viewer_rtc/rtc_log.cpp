#include "viewer_rtc/rtc_log.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "core/log_gate.h"
#include "core/logging.h"
#include "viewer_rtc/rtc_gst.h"

namespace viewer_rtc {

namespace {

// A flood of one message (a broken peer makes the same complaint per packet) would rotate
// real lines out of the log: each distinct text gets a line per interval.
logging::keyed_gate_t& library_gate() {
  static logging::keyed_gate_t gate{std::chrono::seconds{10}, 1024};
  return gate;
}

void write(bool error, std::string_view source, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  const std::string key = std::string{source} + ": " + std::string{text.substr(0, 160)};
  const auto count = library_gate().tick("webrtc-library", key);
  if (!count) {
    return;
  }
  if (error) {
    TF_LOG(::error) << "WebRTC: " << source << ": " << text << logging::times_since_last(*count);
  } else {
    TF_LOG(warning) << "WebRTC: " << source << ": " << text << logging::times_since_last(*count);
  }
}

void on_gst_log(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*,
                gint, GObject*, GstDebugMessage* message, gpointer) {
  if (level > GST_LEVEL_WARNING || level == GST_LEVEL_NONE) {
    return;
  }
  const char* text = gst_debug_message_get(message);
  write(level == GST_LEVEL_ERROR, category != nullptr ? gst_debug_category_get_name(category) : "gst",
        text != nullptr ? text : "");
}

GLogFunc previous_glib_handler = nullptr;
gpointer previous_glib_data = nullptr;

void on_glib_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) == 0) {
    g_log_default_handler(domain, level, message, nullptr);
    return;
  }
  write((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0,
        domain != nullptr ? domain : "GLib", message != nullptr ? message : "");
}

std::mutex install_mutex;
bool installed = false;
bool took_default_output = false;

} // namespace

void forward_library_log(bool on) {
  std::lock_guard lg{install_mutex};
  if (on == installed) {
    return;
  }
  gst::start();
  if (on) {
    // Someone who asked for GStreamer's own debug output keeps it; otherwise only warnings and
    // errors are made at all, and they come here rather than to standard error.
    if (std::getenv("GST_DEBUG") == nullptr) {
      gst_debug_set_default_threshold(GST_LEVEL_WARNING);
      gst_debug_remove_log_function(gst_debug_log_default);
      took_default_output = true;
    }
    gst_debug_add_log_function(on_gst_log, nullptr, nullptr);
    previous_glib_handler = g_log_set_default_handler(on_glib_log, nullptr);
    previous_glib_data = nullptr;
  } else {
    gst_debug_remove_log_function(on_gst_log);
    if (took_default_output) {
      gst_debug_set_default_threshold(GST_LEVEL_NONE);
      gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
      took_default_output = false;
    }
    g_log_set_default_handler(previous_glib_handler != nullptr ? previous_glib_handler
                                                               : g_log_default_handler,
                              previous_glib_data);
  }
  installed = on;
}

} // namespace viewer_rtc
