#include "AppKit/NSFont.h"

#include <SDL_ttf.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace {

constexpr const char* face_file = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
constexpr const char* face_name = "DejaVu Sans Mono Bold";

bool usable(CGFloat size) { return std::isfinite(size) && size > 0; }

int whole_points(CGFloat size) { return std::max(6, static_cast<int>(std::lround(size))); }

// SDL2_ttf's faces by point size, opened once and kept for the process (measuring is frequent,
// and SDL2_ttf is not safe to enter from two threads at once).
struct faces_t {
  std::mutex lock;
  bool tried_init = false;
  bool ready = false;
  std::map<int, TTF_Font*> by_size;

  TTF_Font* at(int points) {
    if (!tried_init) {
      tried_init = true;
      // A reference of our own, never given back: another user's TTF_Quit must not close
      // the faces kept here.
      ready = TTF_Init() == 0;
    }
    if (!ready) return nullptr;
    if (auto it = by_size.find(points); it != by_size.end()) return it->second;
    TTF_Font* font = TTF_OpenFont(face_file, points);
    if (font) by_size.emplace(points, font);
    return font;
  }
};

faces_t& faces() {
  static faces_t* all = new faces_t; // never closed: fonts may be measured until exit
  return *all;
}

std::shared_ptr<NSFont> make(CGFloat size, NSFontWeight weight) {
  if (!usable(size)) return nullptr;
  auto& f = faces();
  std::lock_guard g{f.lock};
  if (!f.at(whole_points(size))) return nullptr;
  return std::make_shared<NSFont>(size, weight);
}

} // namespace

std::shared_ptr<NSFont> NSFont::systemFontOfSize(CGFloat size, NSFontWeight weight) { return make(size, weight); }
std::shared_ptr<NSFont> NSFont::systemFontOfSize(CGFloat size) { return make(size, NSFontWeightRegular); }
std::shared_ptr<NSFont> NSFont::monospacedSystemFontOfSize(CGFloat size, NSFontWeight weight) {
  return make(size, weight);
}
std::shared_ptr<NSFont> NSFont::userFontOfSize(CGFloat size) { return make(size, NSFontWeightRegular); }
std::shared_ptr<NSFont> NSFont::messageFontOfSize(CGFloat size) { return make(size, NSFontWeightRegular); }

std::string NSFont::fontName() const { return face_name; }

CGSize NSFont::macsim_sizeOfText(const std::string& text) const {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return {0, 0};
  auto& f = faces();
  std::lock_guard g{f.lock};
  TTF_Font* font = f.at(whole_points(m_size));
  if (!font) return {0, 0};
  int w = 0, h = TTF_FontHeight(font);
  if (!text.empty() && TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) return {0, 0};
  return {static_cast<CGFloat>(w), static_cast<CGFloat>(h)};
}
