#pragma once
// Allocations the libraries we run keep for the life of the process (or past their own close),
// which the leak checker would report at exit; they are the libraries', not ours:
// - GStreamer, GLib and libnice: their type system, registry, plugins and agents;
// - libx264 and libx265: some of their encoders' frame-filter and thread-pool memory;
// - fontconfig, pango, cairo and HarfBuzz: their font and glyph caches;
// - SDL, D-Bus, Mesa's GLX and drivers, LLVM and Xlib: what video start-up keeps past shutdown.

namespace tf {

inline constexpr const char* library_leak_suppressions =
    "leak:libgstreamer-1.0.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
    "leak:libgio-2.0.so\nleak:libgstrtpmanager.so\nleak:libgstrtp\nleak:libgstwebrtc\n"
    "leak:libgstnice.so\nleak:libnice.so\nleak:libgstsctp\nleak:libgstdtls.so\n"
    "leak:libgstsrtp.so\nleak:libgstbase-1.0.so\nleak:libgstudp.so\n"
    "leak:libx264.so\nleak:libx265.so\n"
    "leak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\n"
    "leak:libSDL2-2.0.so\nleak:libdbus-1.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\n"
    "leak:libLLVM\nleak:libX11.so\n";

} // namespace tf
