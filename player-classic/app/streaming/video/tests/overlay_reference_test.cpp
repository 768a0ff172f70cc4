// The overlay pictures compared with reference PNG files: outlined text of the statistics and
// status overlays and the plain wrapped text of a line too wide for an outline. With
// TP_OVERLAY_REFERENCE_OUT set to a folder, the test writes the pictures it made there instead
// (how the references were made; look at them before replacing any).

#include "overlaymanager.h"

#include "taking_renderer.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using Overlay::OverlayManager;
using Overlay::OverlayType;

namespace {

using overlay_test::TakingRenderer;

QImage toImage(SDL_Surface* surface) {
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0);
  QImage image(static_cast<const uchar*>(rgba->pixels), rgba->w, rgba->h, rgba->pitch,
               QImage::Format_RGBA8888);
  QImage copy = image.copy();
  SDL_FreeSurface(rgba);
  return copy;
}

// Pixels whose channels differ by more than a rounding step.
int differingPixels(const QImage& a, const QImage& b) {
  int count = 0;
  for (int y = 0; y < a.height(); y++) {
    const auto* rowA = a.constScanLine(y);
    const auto* rowB = b.constScanLine(y);
    for (int x = 0; x < a.width() * 4; x += 4) {
      for (int c = 0; c < 4; c++) {
        if (std::abs(int(rowA[x + c]) - int(rowB[x + c])) > 2) {
          count++;
          break;
        }
      }
    }
  }
  return count;
}

} // namespace

TEST(OverlayReference, PicturesMatchTheirReferences) {
  const struct {
    const char* file;
    OverlayType type;
    std::string text;
  } cases[] = {
      {"overlay_stats.png", Overlay::OverlayStats,
       "Video stream: 1920x1080 60.00 FPS\nFrames dropped: 0.00%\nDecode: 1.20 ms"},
      {"overlay_status.png", Overlay::OverlayStatus, "Poor connection"},
      {"overlay_wide_plain.png", Overlay::OverlayStats, std::string(120, 'W')},
  };
  const char* out = std::getenv("TP_OVERLAY_REFERENCE_OUT");
  for (const auto& c : cases) {
    OverlayManager manager;
    TakingRenderer renderer(manager);
    manager.setOverlayRenderer(&renderer);
    manager.setOverlayState(c.type, true);
    manager.updateOverlayText(c.type, c.text.c_str());
    manager.setOverlayRenderer(nullptr);
    ASSERT_FALSE(renderer.taken.empty()) << c.file;
    ASSERT_NE(renderer.taken.back(), nullptr) << c.file;
    const QImage made = toImage(renderer.taken.back());

    if (out != nullptr) {
      EXPECT_TRUE(made.save(QString::fromUtf8(out) + "/" + c.file, "PNG")) << c.file;
      continue;
    }
    const QImage reference =
        QImage(QString::fromUtf8(TP_RENDER_TEST_DATA "/") + c.file).convertToFormat(QImage::Format_RGBA8888);
    ASSERT_FALSE(reference.isNull()) << c.file;
    ASSERT_EQ(made.size(), reference.size()) << c.file;
    // Glyph edges may round differently; the shapes, outline and colours may not.
    EXPECT_LE(differingPixels(made, reference), made.width() * made.height() / 200) << c.file;
  }
}
