#pragma once
// Overlay text in the system user-interface font: one line laid out with the font's metrics
// and kerning, anti-aliased into a coverage mask, with the finished masks cached.

#include "kp_coach/raster.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace kp_coach::text {

class Face;

// A parsed font face; shared between a FontText's regular and semibold faces' owners.
using FacePtr = std::shared_ptr<Face>;

// Reads the whole file and parses its first face; none on a read or parse error.
FacePtr read_first(const std::string& path);

inline constexpr const char* system_font_path = "/System/Library/Fonts/SFNS.ttf";

class FontText : public raster::TextRenderer {
public:
  // None when the system font cannot be had; a missing semibold face only leaves bold
  // requests on the regular face.
  static std::optional<FontText> platform();
  // From faces already read (semibold may be null).
  FontText(FacePtr regular, FacePtr semibold);

  raster::TextMask render(const std::string& text, double size, bool bold) override;

  std::size_t cache_size() const { return m_cache.size(); }
  bool has_semibold() const { return m_semibold != nullptr; }

private:
  struct key_t {
    std::string text;
    std::int32_t px = 0;
    bool bold = false;
    bool operator==(const key_t&) const = default;
  };
  struct key_hash_t {
    std::size_t seed = 0;
    std::size_t operator()(const key_t& key) const;
  };

  FacePtr m_regular;
  FacePtr m_semibold;
  std::unordered_map<key_t, raster::TextMask, key_hash_t> m_cache;
};

// The pixel size a requested size renders at: rounded, halves away from zero, at least 6.
std::int32_t pixel_size(double size);

} // namespace kp_coach::text
