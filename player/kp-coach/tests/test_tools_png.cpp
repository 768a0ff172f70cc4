#include <gtest/gtest.h>

#include "kp_coach/text.h"
#include "kp_coach/tools.h"
#include "kp_coach/tools_paint.h"
#include "tools_fixture.h"

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The whole open bar, its More panel and a clip card, painted with the system font at scale 1
// and 2 in both themes, flattened over a grey backdrop and compared with committed pictures.
// Font rasterising may move an edge pixel a little between builds, so a few pixels may differ.

using namespace kp_coach;
using namespace kp_coach::tools;

namespace {

constexpr std::uint32_t backdrop = 0x505050;

ToolsUi scene(bool dark) {
  ToolsUi ui(0);
  ui.facts.host = "Marrow";
  ui.facts.coach = tools_fixture::crew_of_three();
  ui.facts.mic.kind = MicFact::Muted;
  ui.facts.clip.kind = ClipFact::May;
  ui.facts.rights.granted = 3;
  ui.facts.dark = dark;
  ui.open = true;
  ui.labels = true;
  ui.more_open = true;
  ui.focus = static_cast<std::uint8_t>(ToolId::Draw);
  ClipCard card;
  card.phase.kind = ClipPhase::Ready;
  auto thumb = std::make_shared<Thumb>();
  thumb->width = 32;
  thumb->height = 18;
  for (std::uint32_t y = 0; y < 18; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) thumb->pixels.push_back(0xFF000000u | (x * 8) << 16 | (y * 14) << 8 | 0x90);
  card.thumb = thumb;
  card.length_ms = 30000;
  card.trim_start_ms = 4000;
  card.trim_end_ms = 26000;
  ui.clip = card;
  return ui;
}

std::vector<std::uint8_t> flatten(const raster::Canvas& c) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(c.pixels.size() * 3);
  for (const std::uint32_t p : c.pixels) {
    const std::uint32_t a = p >> 24;
    for (const int shift : {16, 8, 0}) {
      const std::uint32_t under = (backdrop >> shift) & 0xFF;
      rgb.push_back(static_cast<std::uint8_t>(std::min(255u, ((p >> shift) & 0xFF) + under * (255 - a) / 255)));
    }
  }
  return rgb;
}

bool write_png(const std::string& path, std::vector<std::uint8_t>& rgb, int w, int h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

bool read_png(const std::string& path, std::vector<std::uint8_t>& rgb, int& w, int& h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
  image.format = PNG_FORMAT_RGB;
  w = static_cast<int>(image.width);
  h = static_cast<int>(image.height);
  rgb.assign(PNG_IMAGE_SIZE(image), 0);
  return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

} // namespace

TEST(ToolsPicture, WholeBarMatchesItsReferencesInBothThemesAndScales) {
  auto font = text::FontText::platform();
  ASSERT_TRUE(font) << "the system font is missing";
  const std::string refs = std::string(TF_SOURCE_DIR) + "/player/kp-coach/tests/golden/tools_paint/";
  const std::string out = std::string(TF_BINARY_DIR) + "/test-output/";
  std::filesystem::create_directories(out);
  const char* update = std::getenv("TF_UPDATE_GOLDENS");
  const bool updating = update != nullptr && std::string(update) == "1";
  const View view{0, 0, 560, 720};
  for (const bool dark : {true, false}) {
    for (const int scale : {1, 2}) {
      const std::string name = std::string("tools_bar_") + (dark ? "dark" : "light") + "_x" + std::to_string(scale);
      ToolsUi ui = scene(dark);
      tools_paint::TextMeasure measure(&*font, scale);
      const Frame f = ui.frame(view, 100, measure);
      raster::Canvas c;
      c.width = static_cast<std::int32_t>(view.width) * scale;
      c.height = static_cast<std::int32_t>(view.height) * scale;
      c.pixels.assign(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height), 0);
      tools_paint::paint(c, f.panels, true, &*font, 0, 0, scale);
      std::vector<std::uint8_t> got = flatten(c);
      ASSERT_TRUE(write_png(out + name + ".png", got, c.width, c.height)) << name;
      if (updating) {
        ASSERT_TRUE(write_png(refs + name + ".png", got, c.width, c.height)) << name;
        continue;
      }
      std::vector<std::uint8_t> want;
      int w = 0, h = 0;
      ASSERT_TRUE(read_png(refs + name + ".png", want, w, h)) << "missing reference " << name;
      ASSERT_EQ(w, c.width) << name;
      ASSERT_EQ(h, c.height) << name;
      std::size_t off = 0;
      for (std::size_t i = 0; i < got.size(); i += 3) {
        bool differs = false;
        for (std::size_t k = 0; k < 3; ++k) differs = differs || std::abs(int(got[i + k]) - int(want[i + k])) > 8;
        off += differs;
      }
      // At most one pixel in a thousand may move; a misplaced panel or item moves thousands.
      EXPECT_LE(off, got.size() / 3 / 1000) << name << ": " << off << " pixels differ, see " << out << name << ".png";
    }
  }
}
