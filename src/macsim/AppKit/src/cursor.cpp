#include "AppKit/NSCursor.h"

#include "appkit_worker.h"
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <mutex>
#include <vector>

namespace {

std::mutex g_mutex;
int g_hidden = 0; // hides not yet matched by an unhide

using macsim::appkit::worker;

void apply(bool show) {
  if (auto w = worker()) {
    w->run_promptly([&] { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); });
  }
}

// Pixels per point of the first display; the X desktop has no high-density mode of its own.
double display_density() { return 1.0; }

} // namespace

void NSCursor::hide() {
  const std::lock_guard lock(g_mutex);
  if (g_hidden++ == 0) apply(false);
}

void NSCursor::unhide() {
  const std::lock_guard lock(g_mutex);
  if (g_hidden == 0) return;
  if (--g_hidden == 0) apply(true);
}

bool NSCursor::macsim_isHidden() {
  const std::lock_guard lock(g_mutex);
  return g_hidden > 0;
}

std::shared_ptr<NSBitmapImageRep>
NSBitmapImageRep::initWithBitmapDataPlanes(unsigned char** planes, std::int64_t pixelsWide, std::int64_t pixelsHigh,
                                           std::int64_t bitsPerSample, std::int64_t samplesPerPixel, bool hasAlpha,
                                           bool isPlanar, const char* colorSpaceName, std::uint32_t bitmapFormat,
                                           std::int64_t bytesPerRow, std::int64_t bitsPerPixel) {
  if (planes != nullptr || pixelsWide <= 0 || pixelsHigh <= 0 || pixelsWide > 4096 || pixelsHigh > 4096 ||
      bitsPerSample != 8 || samplesPerPixel != 4 || !hasAlpha || isPlanar || colorSpaceName == nullptr ||
      std::string_view(colorSpaceName) != NSDeviceRGBColorSpace || (bitmapFormat & NSBitmapFormatAlphaFirst) != 0 ||
      bytesPerRow != 4 * pixelsWide || bitsPerPixel != 32)
    return nullptr;
  const bool premultiplied = (bitmapFormat & NSBitmapFormatAlphaNonpremultiplied) == 0;
  return std::shared_ptr<NSBitmapImageRep>(new NSBitmapImageRep(pixelsWide, pixelsHigh, premultiplied));
}

std::shared_ptr<NSCursor> NSCursor::initWithImage(const std::shared_ptr<NSImage>& image, NSPoint hotSpot) {
  if (!image || image->representations().empty() || image->size().width <= 0) return nullptr;
  // The representation whose density is nearest the display's, as the window server picks.
  const NSBitmapImageRep* best = nullptr;
  double best_gap = 0;
  for (const auto& rep : image->representations()) {
    if (!rep) continue;
    const double gap = std::fabs(double(rep->pixelsWide()) / image->size().width - display_density());
    if (best == nullptr || gap < best_gap) best = rep.get(), best_gap = gap;
  }
  if (best == nullptr) return nullptr;
  const int w = static_cast<int>(best->pixelsWide()), h = static_cast<int>(best->pixelsHigh());
  const double density = double(w) / image->size().width;
  // X cursors take premultiplied ARGB words.
  std::vector<std::uint32_t> argb(static_cast<std::size_t>(w) * h);
  const unsigned char* p = best->bitmapData();
  for (std::size_t i = 0; i < argb.size(); ++i, p += 4) {
    const std::uint32_t a = p[3];
    auto c = [&](unsigned char v) { return best->premultiplied() ? std::uint32_t(v) : (std::uint32_t(v) * a + 127) / 255; };
    argb[i] = a << 24 | c(p[0]) << 16 | c(p[1]) << 8 | c(p[2]);
  }
  const int hot_x = std::clamp(static_cast<int>(std::lround(hotSpot.x * density)), 0, w - 1);
  const int hot_y = std::clamp(static_cast<int>(std::lround(hotSpot.y * density)), 0, h - 1);
  auto wk = worker();
  if (!wk) return nullptr;
  SDL_Cursor* cursor = nullptr;
  wk->run_promptly([&] {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(argb.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) return;
    cursor = SDL_CreateColorCursor(surface, hot_x, hot_y);
    SDL_FreeSurface(surface);
  });
  if (cursor == nullptr) return nullptr;
  return std::shared_ptr<NSCursor>(new NSCursor(cursor, image, hotSpot));
}

NSCursor::~NSCursor() {
  if (m_cursor == nullptr) return;
  if (auto w = worker()) {
    SDL_Cursor* cursor = m_cursor;
    w->run_promptly([cursor] {
      // SDL keeps showing a freed current cursor's X cursor; fall back to the default first.
      if (SDL_GetCursor() == cursor) SDL_SetCursor(SDL_GetDefaultCursor());
      SDL_FreeCursor(cursor);
    });
  }
}

void NSCursor::set() {
  auto w = worker();
  if (!w) return;
  SDL_Cursor* cursor = m_cursor;
  w->run_promptly([cursor] { SDL_SetCursor(cursor != nullptr ? cursor : SDL_GetDefaultCursor()); });
}

std::shared_ptr<NSCursor> NSCursor::arrowCursor() { return system_cursor(SDL_SYSTEM_CURSOR_ARROW); }
std::shared_ptr<NSCursor> NSCursor::crosshairCursor() { return system_cursor(SDL_SYSTEM_CURSOR_CROSSHAIR); }

std::shared_ptr<NSCursor> NSCursor::system_cursor(int kind) {
  // One per kind for the life of the process, as AppKit's shared cursors are; never freed,
  // so nothing reaches the worker while the process ends.
  static std::mutex mutex;
  static auto* made = new std::shared_ptr<NSCursor>[SDL_NUM_SYSTEM_CURSORS];
  const std::lock_guard lock(mutex);
  if (kind < 0 || kind >= SDL_NUM_SYSTEM_CURSORS) return nullptr;
  if (!made[kind]) {
    auto w = worker();
    if (!w) return nullptr;
    SDL_Cursor* cursor = nullptr;
    w->run_promptly([&] { cursor = SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(kind)); });
    made[kind] = std::shared_ptr<NSCursor>(new NSCursor(cursor, nullptr, NSPoint{0, 0}), [](NSCursor*) {});
  }
  return made[kind];
}
