// The overlay manager: texts, states, the picture hand-over and the outlined text rendering
// with the shipped font.

#include "overlaymanager.h"

#include "taking_renderer.h"

#include <SDL_ttf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Overlay::OverlayManager;
using Overlay::OverlayType;

namespace {

// Takes nothing, only counts the notices.
class CountingRenderer : public Overlay::IOverlayRenderer {
public:
  void notifyOverlayUpdated(OverlayType type) override { notices[type]++; }
  int notices[Overlay::OverlayMax] = {};
};

using overlay_test::TakingRenderer;

// Pixels that are opaque and dark: the outline.
int outlinePixels(SDL_Surface* surface) {
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0);
  int count = 0;
  for (int y = 0; y < rgba->h; y++) {
    const auto* row =
        static_cast<const uint8_t*>(rgba->pixels) + static_cast<ptrdiff_t>(y) * rgba->pitch;
    for (int x = 0; x < rgba->w; x++) {
      const uint8_t* p = row + x * 4;
      if (p[3] > 0xC0 && p[0] < 0x20 && p[1] < 0x20 && p[2] < 0x20) {
        count++;
      }
    }
  }
  SDL_FreeSurface(rgba);
  return count;
}

} // namespace

TEST(OverlayManager, DefaultsOfTheThreeOverlays) {
  OverlayManager manager;
  EXPECT_EQ(manager.getOverlayMaxTextLength(), 2048);
  EXPECT_EQ(manager.getOverlayFontSize(Overlay::OverlayStats), 20);
  EXPECT_EQ(manager.getOverlayFontSize(Overlay::OverlayStatus), 36);
  EXPECT_EQ(manager.getOverlayFontSize(Overlay::OverlayCoach), 0);
  const SDL_Color stats = manager.getOverlayColor(Overlay::OverlayStats);
  EXPECT_EQ((std::vector<int>{stats.r, stats.g, stats.b, stats.a}),
            (std::vector<int>{0xD0, 0xD0, 0, 0xFF}));
  const SDL_Color status = manager.getOverlayColor(Overlay::OverlayStatus);
  EXPECT_EQ((std::vector<int>{status.r, status.g, status.b, status.a}),
            (std::vector<int>{0xCC, 0, 0, 0xFF}));
  for (int type = 0; type < Overlay::OverlayMax; type++) {
    EXPECT_FALSE(manager.isOverlayEnabled(OverlayType(type)));
    EXPECT_STREQ(manager.getOverlayText(OverlayType(type)), "");
  }
}

TEST(OverlayManager, LongTextIsCutWithoutSplittingACharacter) {
  OverlayManager manager;
  std::string euros;
  for (int i = 0; i < 1000; i++) {
    euros += "\xE2\x82\xAC";
  }
  ASSERT_EQ(euros.size(), 3000u);
  manager.updateOverlayText(Overlay::OverlayStats, euros.c_str());
  const char* stored = manager.getOverlayText(Overlay::OverlayStats);
  EXPECT_EQ(std::strlen(stored), 2046u);
  EXPECT_EQ(std::string(stored), euros.substr(0, 2046));

  const std::string ascii(3000, 'a');
  manager.updateOverlayText(Overlay::OverlayStats, ascii.c_str());
  EXPECT_EQ(std::strlen(manager.getOverlayText(Overlay::OverlayStats)), 2047u);
}

TEST(OverlayManager, StatesRenderOnlyOnChangeAndDisablingEmptiesTheText) {
  OverlayManager manager;
  CountingRenderer renderer;
  manager.setOverlayRenderer(&renderer);

  manager.updateOverlayText(Overlay::OverlayStatus, "hidden text");
  EXPECT_EQ(renderer.notices[Overlay::OverlayStatus], 0);
  manager.setOverlayState(Overlay::OverlayStatus, true);
  manager.setOverlayState(Overlay::OverlayStatus, true);
  EXPECT_EQ(renderer.notices[Overlay::OverlayStatus], 1);

  manager.updateOverlayText(Overlay::OverlayStatus, "Reconnecting");
  EXPECT_EQ(renderer.notices[Overlay::OverlayStatus], 2);
  SDL_Surface* shown = manager.getUpdatedOverlaySurface(Overlay::OverlayStatus);
  ASSERT_NE(shown, nullptr);
  SDL_FreeSurface(shown);
  EXPECT_EQ(manager.getUpdatedOverlaySurface(Overlay::OverlayStatus), nullptr);

  manager.setOverlayState(Overlay::OverlayStatus, false);
  EXPECT_EQ(renderer.notices[Overlay::OverlayStatus], 3);
  EXPECT_STREQ(manager.getOverlayText(Overlay::OverlayStatus), "");
  EXPECT_EQ(manager.getUpdatedOverlaySurface(Overlay::OverlayStatus), nullptr);

  manager.setOverlayState(Overlay::OverlayStatus, true);
  EXPECT_EQ(manager.getUpdatedOverlaySurface(Overlay::OverlayStatus), nullptr);
  manager.setOverlayRenderer(nullptr);
}

TEST(OverlayManager, PicturesWaitWhileNoRendererIsAttached) {
  OverlayManager manager;
  // Each replaced picture is freed; the sanitizer reports any that is not.
  manager.updateOverlaySurface(Overlay::OverlayCoach,
                               SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 32, SDL_PIXELFORMAT_RGBA32));
  EXPECT_TRUE(manager.isOverlayEnabled(Overlay::OverlayCoach));
  SDL_Surface* second = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_RGBA32);
  manager.updateOverlaySurface(Overlay::OverlayCoach, second);
  EXPECT_EQ(manager.getUpdatedOverlaySurface(Overlay::OverlayCoach), second);
  SDL_FreeSurface(second);

  TakingRenderer renderer(manager);
  manager.setOverlayRenderer(&renderer);
  SDL_Surface* third = SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_RGBA32);
  manager.updateOverlaySurface(Overlay::OverlayCoach, third);
  ASSERT_EQ(renderer.taken.size(), 1u);
  EXPECT_EQ(renderer.taken[0], third);
  manager.updateOverlaySurface(Overlay::OverlayCoach, nullptr);
  EXPECT_FALSE(manager.isOverlayEnabled(Overlay::OverlayCoach));
  manager.setOverlayRenderer(nullptr);
  // Left in the slot for the destructor to free.
  manager.updateOverlaySurface(Overlay::OverlayCoach,
                               SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_RGBA32));
}

TEST(OverlayManager, ShortLinesAreOutlinedAndWideOnesPlain) {
  OverlayManager manager;
  TakingRenderer renderer(manager);
  manager.setOverlayRenderer(&renderer);
  manager.setOverlayState(Overlay::OverlayStats, true);

  manager.updateOverlayText(Overlay::OverlayStats, "Frames dropped: 0.00%\nDecode: 1.20 ms");
  ASSERT_FALSE(renderer.taken.empty());
  SDL_Surface* outlined = renderer.taken.back();
  ASSERT_NE(outlined, nullptr);
  EXPECT_GT(outlinePixels(outlined), 100);

  // One line far wider than 1024 pixels at 20 points.
  manager.updateOverlayText(Overlay::OverlayStats, std::string(200, 'W').c_str());
  SDL_Surface* plain = renderer.taken.back();
  ASSERT_NE(plain, nullptr);
  EXPECT_LE(plain->w, 1024);
  EXPECT_GE(plain->h, 3 * 20); // wrapped onto three lines or more
  EXPECT_EQ(outlinePixels(plain), 0);
  manager.setOverlayRenderer(nullptr);
}

TEST(OverlayManager, EmptyTextRendersNothing) {
  ASSERT_EQ(TTF_Init(), 0);
  EXPECT_EQ(OverlayManager::RenderTextOutlinedWrapped(nullptr, nullptr, SDL_Color{}, SDL_Color{}, 4,
                                                      1024),
            nullptr);
  EXPECT_EQ(
      OverlayManager::RenderTextOutlinedWrapped(nullptr, "", SDL_Color{}, SDL_Color{}, 4, 1024),
      nullptr);
  TTF_Quit();
}
