#pragma once
// The media framework's own warnings and errors (GStreamer's debug log and GLib's messages)
// in the engine log, prefixed "WebRTC: ", each distinct message at most once in ten seconds
// with the count of its repeats. Off by default: the library writes them nowhere.

namespace viewer_rtc {

// On: installed, once however often it is called; off: removed again.
void forward_library_log(bool on);

} // namespace viewer_rtc
