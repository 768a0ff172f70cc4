#pragma once
// The FreeType face behind a stand-in font, for the text stand-in that draws with it. A
// face holds one size at a time, so it is used only under its lock.

#include <CoreGraphics/CGFont.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>

namespace macsim::cg {

struct face_lock_t {
  std::unique_lock<std::mutex> lock;
  FT_Face face = nullptr;
};

face_lock_t lock_face(const CGFont& font);

} // namespace macsim::cg
