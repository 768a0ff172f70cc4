#pragma once
// What the leak checker is told to leave alone in tests that run the media libraries:
// GStreamer, GLib and libnice keep their type system, registry, plugin and agent allocations
// for the life of the process, and libx264 and libx265 some of their encoders' past close;
// they are the libraries', not ours.

namespace tf_testing {

inline constexpr const char* media_leak_suppressions =
    "leak:libgstreamer-1.0.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
    "leak:libgio-2.0.so\nleak:libgstrtpmanager.so\nleak:libgstrtp\nleak:libgstwebrtc\n"
    "leak:libgstnice.so\nleak:libnice.so\nleak:libgstsctp\nleak:libgstdtls.so\n"
    "leak:libgstsrtp.so\nleak:libgstbase-1.0.so\nleak:libgstudp.so\nleak:libx264.so\n"
    "leak:libx265.so\n";

} // namespace tf_testing
