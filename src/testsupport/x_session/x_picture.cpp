#include "x_picture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <bit>
#include <memory>

namespace tf::testsupport {
namespace {

// A window that goes away (or is unmapped) between two requests raises an X error, which by
// default ends the process; here it only makes the request fail.
std::atomic<bool> g_x_error{false};

int note_error(Display*, XErrorEvent*) {
  g_x_error = true;
  return 0;
}

struct display_closer_t {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using display_ptr = std::unique_ptr<Display, display_closer_t>;

struct error_scope_t {
  explicit error_scope_t(Display* display) : display_{display} {
    XSync(display_, False);
    g_x_error = false;
    previous_ = XSetErrorHandler(note_error);
  }
  ~error_scope_t() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  bool failed() {
    XSync(display_, False);
    return g_x_error;
  }
  error_scope_t(const error_scope_t&) = delete;
  error_scope_t& operator=(const error_scope_t&) = delete;

private:
  Display* display_;
  XErrorHandler previous_ = nullptr;
};

// One 8-bit channel out of a pixel, whatever the visual's mask.
std::uint32_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) {
    return 0;
  }
  const int shift = std::countr_zero(mask);
  const unsigned long value = (pixel & mask) >> shift;
  const unsigned long max = mask >> shift;
  return static_cast<std::uint32_t>(value * 255 / max);
}

// An 8-bit channel as the visual's mask holds it.
unsigned long into_mask(std::uint32_t value, unsigned long mask) {
  if (mask == 0) {
    return 0;
  }
  const int shift = std::countr_zero(mask);
  return ((value * (mask >> shift) / 255) << shift) & mask;
}

} // namespace

bool show_test_picture(const std::string& display_name, unsigned long window) {
  display_ptr display{XOpenDisplay(display_name.c_str())};
  if (!display) {
    return false;
  }
  Display* x = display.get();
  error_scope_t errors{x};
  XWindowAttributes attributes;
  if (XGetWindowAttributes(x, window, &attributes) == 0 || errors.failed() ||
      attributes.depth < 24) {
    return false;
  }
  const rgb_image_t picture = test_picture(attributes.width, attributes.height);
  const Pixmap pixmap = XCreatePixmap(x, window, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height),
                                      static_cast<unsigned>(attributes.depth));
  XImage* image = XCreateImage(x, attributes.visual, static_cast<unsigned>(attributes.depth),
                               ZPixmap, 0, nullptr, static_cast<unsigned>(attributes.width),
                               static_cast<unsigned>(attributes.height), 32, 0);
  if (image == nullptr) {
    XFreePixmap(x, pixmap);
    return false;
  }
  std::vector<char> data(static_cast<std::size_t>(image->bytes_per_line) *
                         static_cast<std::size_t>(attributes.height));
  image->data = data.data();
  for (int py = 0; py < picture.height; py++) {
    for (int px = 0; px < picture.width; px++) {
      const std::uint32_t rgb = picture.at(px, py);
      const unsigned long pixel = into_mask((rgb >> 16) & 0xFF, image->red_mask) |
                                  into_mask((rgb >> 8) & 0xFF, image->green_mask) |
                                  into_mask(rgb & 0xFF, image->blue_mask);
      XPutPixel(image, px, py, pixel);
    }
  }
  const GC gc = XCreateGC(x, pixmap, 0, nullptr);
  XPutImage(x, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(attributes.width),
            static_cast<unsigned>(attributes.height));
  XFreeGC(x, gc);
  // The data is ours (a vector), not Xlib's to free.
  image->data = nullptr;
  XDestroyImage(image);
  // The window keeps its background after this connection and its pixmap id are gone.
  XSetWindowBackgroundPixmap(x, window, pixmap);
  XFreePixmap(x, pixmap);
  XClearWindow(x, window);
  return !errors.failed();
}

rgb_image_t grab_window(const std::string& display_name, unsigned long window) {
  rgb_image_t result;
  display_ptr display{XOpenDisplay(display_name.c_str())};
  if (!display) {
    return result;
  }
  Display* x = display.get();
  const Window target = window == 0 ? DefaultRootWindow(x) : window;
  error_scope_t errors{x};
  XWindowAttributes attributes;
  if (XGetWindowAttributes(x, target, &attributes) == 0 || errors.failed() ||
      attributes.map_state != IsViewable) {
    return result;
  }
  XImage* image = XGetImage(x, target, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr || errors.failed()) {
    if (image != nullptr) {
      XDestroyImage(image);
    }
    return result;
  }
  result.width = image->width;
  result.height = image->height;
  result.pixels.reserve(static_cast<std::size_t>(image->width) *
                        static_cast<std::size_t>(image->height));
  for (int py = 0; py < image->height; py++) {
    for (int px = 0; px < image->width; px++) {
      const unsigned long pixel = XGetPixel(image, px, py);
      result.pixels.push_back((channel(pixel, image->red_mask) << 16) |
                              (channel(pixel, image->green_mask) << 8) |
                              channel(pixel, image->blue_mask));
    }
  }
  XDestroyImage(image);
  return result;
}

} // namespace tf::testsupport
