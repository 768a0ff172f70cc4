#include "compositing.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstring>

namespace macsim::webkit {
namespace {

// Mesa marks the device of its software rasterisers; a driver that names no device is taken
// for a GPU.
bool renders_in_software(EGLDisplay display) {
  const auto query_display = reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(
      eglGetProcAddress("eglQueryDisplayAttribEXT"));
  const auto query_device = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  EGLAttrib device = 0;
  if (query_display == nullptr || query_device == nullptr ||
      query_display(display, EGL_DEVICE_EXT, &device) != EGL_TRUE || device == 0) {
    return false;
  }
  const char* extensions = query_device(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
  return extensions != nullptr && std::strstr(extensions, "EGL_MESA_device_software") != nullptr;
}

bool decide() {
  GdkDisplay* desktop = gdk_display_get_default();
  if (desktop == nullptr || !GDK_IS_X11_DISPLAY(desktop)) {
    return false;
  }
  // A connection of its own, so that the EGL display asked and ended here is no one else's.
  Display* connection = XOpenDisplay(gdk_display_get_name(desktop));
  if (connection == nullptr) {
    return false;
  }
  bool software = false;
  const EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, connection, nullptr);
  if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE) {
    software = renders_in_software(display);
    eglTerminate(display);
  }
  XCloseDisplay(connection);
  return software;
}

} // namespace

bool draws_on_cpu() {
  static const bool on_cpu = decide();
  return on_cpu;
}

} // namespace macsim::webkit
