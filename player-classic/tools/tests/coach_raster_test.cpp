// The coach painter: single shapes checked pixel by pixel on small images, the glyph table,
// and whole scenes compared with checked-in pictures through ImageMagick's compare.
#include "coachraster.h"
#include "coachraster_fill.h"

#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace coach_raster {

using CoachRaster::Image;
using CoachRaster::TextMask;

std::uint32_t at(const Image& image, int x, int y) {
  return image.pixels[static_cast<std::size_t>(y * image.width + x)];
}

bool clear(const Image& image) {
  for (std::uint32_t pixel : image.pixels) {
    if (pixel != 0) {
      return false;
    }
  }
  return true;
}

// The columns and rows of every pixel that is not transparent, as x0, y0, x1, y1 (ends
// excluded); all zero for a clear image.
struct Extent {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Extent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Extent& e) {
  return out << e.x0 << "," << e.y0 << " to " << e.x1 << "," << e.y1;
}

Extent extentOf(const Image& image) {
  Extent e{image.width, image.height, 0, 0};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (at(image, x, y) != 0) {
        e.x0 = std::min(e.x0, x);
        e.y0 = std::min(e.y0, y);
        e.x1 = std::max(e.x1, x + 1);
        e.y1 = std::max(e.y1, y + 1);
      }
    }
  }
  return e.x1 == 0 ? Extent{} : e;
}

Image blank(int width, int height) {
  Image image;
  image.resize(width, height);
  return image;
}

// Block letters: each code point a bar 0.56 of the size wide with a one-pixel gap, rows of
// 1.25 the size; bold bars are solid, others at 200. The texts asked for are kept.
struct BlockText {
  std::vector<std::string>* asked = nullptr;
  TextMask operator()(const std::string& text, double size, bool bold) const {
    if (asked != nullptr) {
      asked->push_back(text + "@" + std::to_string(size) + (bold ? " bold" : ""));
    }
    int letters = 0;
    for (unsigned char c : text) {
      letters += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    const double advance = 0.56 * size;
    TextMask mask;
    mask.width = static_cast<int>(std::lround(advance * letters));
    mask.height = static_cast<int>(std::lround(1.25 * size));
    mask.coverage.assign(static_cast<std::size_t>(mask.width * mask.height), 0);
    for (int y = mask.height / 5; y < mask.height * 4 / 5; ++y) {
      for (int x = 0; x < mask.width; ++x) {
        if (std::fmod(x + 0.5, advance) < advance - 1) {
          mask.coverage[static_cast<std::size_t>(y * mask.width + x)] = bold ? 255 : 200;
        }
      }
    }
    return mask;
  }
};

// A text function that gives every text one solid mask of a fixed size.
CoachRaster::TextFunction solidText(int width, int height) {
  return [width, height](const std::string&, double, bool) {
    TextMask mask;
    mask.width = width;
    mask.height = height;
    mask.coverage.assign(static_cast<std::size_t>(width * height), 255);
    return mask;
  };
}

Coach::Scene::Stroke strokeOf(std::vector<std::vector<Coach::PointF>> lines, double width,
                              std::uint32_t rgb, double alpha = 1.0) {
  Coach::Scene::Stroke stroke;
  stroke.lines = std::move(lines);
  stroke.width = width;
  stroke.rgb = rgb;
  stroke.alpha = alpha;
  return stroke;
}

Ui::Item rectItem(double x, double y, double w, double h, Ui::Color fill, double radius = 0,
                  Ui::Color stroke = {0, 0}, double strokeWidth = 0) {
  Ui::Item item;
  item.kind = Ui::Item::Kind::Rectangle;
  item.x = x;
  item.y = y;
  item.w = w;
  item.h = h;
  item.color = fill;
  item.radius = radius;
  item.stroke = stroke;
  item.strokeWidth = strokeWidth;
  return item;
}

Ui::Item iconItem(int glyph, double x, double y, double size, Ui::Color tint, int style = 0) {
  Ui::Item item;
  item.kind = Ui::Item::Kind::Icon;
  item.icon = glyph;
  item.iconStyle = style;
  item.x = x;
  item.y = y;
  item.w = size;
  item.h = size;
  item.color = tint;
  return item;
}

Ui::Item textItem(const std::string& text, double x, double y, double w, double h, double size,
                  std::uint8_t align, Ui::Color colour, bool bold = false) {
  Ui::Item item;
  item.kind = Ui::Item::Kind::Text;
  item.text = text;
  item.x = x;
  item.y = y;
  item.w = w;
  item.h = h;
  item.textSize = size;
  item.align = align;
  item.color = colour;
  item.bold = bold ? 1 : 0;
  return item;
}

TEST(CoachRaster, ResizeClampsAndClears) {
  Image image;
  image.resize(-3, 5);
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.height, 5);
  EXPECT_TRUE(image.pixels.empty());
  image.resize(4, 3);
  image.pixels[5] = 0xFF123456;
  image.resize(3, 4);
  EXPECT_EQ(image.pixels.size(), 12u);
  EXPECT_TRUE(clear(image));
  image.pixels.assign(12, 0x80402010);
  image.clear();
  EXPECT_TRUE(clear(image));
}

TEST(CoachRaster, EmptyStrokesLeaveTheImageClear) {
  Image image = blank(32, 32);
  image.pixels.assign(image.pixels.size(), 0xFFFFFFFF); // painting starts from a clear image
  Coach::Scene scene;
  scene.strokes.push_back(strokeOf({}, 5, 0xF2C66D));
  scene.strokes.push_back(strokeOf({{}, {}}, 5, 0xF2C66D));
  CoachRaster::paint(image, scene, 1, 1, {});
  EXPECT_TRUE(clear(image));
}

// A dot of width 4 is a disc of radius 2 in the stroke's colour inside a dark ring that
// reaches 1.25 further, with the image's and the decorations' scales.
TEST(CoachRaster, OnePointStrokeIsADiscWithItsHalo) {
  struct Case {
    double pixelScale, uiScale, width;
    double radius, halo; // in image pixels
  };
  const Case cases[] = {
      {1, 1, 4, 2, 1.25}, {0, -1, 4, 2, 1.25}, // scales at 0 or below count as 1
      {2, 1, 2, 2, 2.5}, // the halo follows the decorations, which grow with the pixels
      {1, 2, 4, 2, 2.5},  {1.5, 1, 4, 3, 1.875},
  };
  const std::uint32_t colour = 0x5FD4C4;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixelScale << " " << c.uiScale << " " << c.width);
    Image image = blank(48, 48);
    Coach::Scene scene;
    scene.strokes.push_back(strokeOf({{{12, 12}}}, c.width, colour));
    CoachRaster::paint(image, scene, c.pixelScale, c.uiScale, {});
    const double s = c.pixelScale > 0 ? c.pixelScale : 1;
    int body = 0, ring = 0;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 48; ++x) {
        const double d = std::hypot(x + 0.5 - 12 * s, y + 0.5 - 12 * s);
        const std::uint32_t pixel = at(image, x, y);
        if (d <= c.radius - 0.5) {
          EXPECT_EQ(pixel, 0xFF000000 | colour) << x << "," << y;
          ++body;
        } else if (d >= c.radius + 0.5 && d <= c.radius + c.halo - 0.5) {
          // Only the outline: its colour at 0.55.
          EXPECT_EQ(pixel, 0x8C06060Au) << x << "," << y;
          ++ring;
        } else if (d >= c.radius + c.halo + 0.5) {
          EXPECT_EQ(pixel, 0u) << x << "," << y;
        } else {
          EXPECT_NE(pixel, 0u) << x << "," << y;
        }
      }
    }
    EXPECT_GT(body, 0);
    EXPECT_GT(ring, 0);
  }
}

// A ripple is a line around its centre with the outline on both sides; the middle stays clear.
TEST(CoachRaster, RingIsALineAroundItsCentre) {
  Image image = blank(40, 40);
  Coach::Scene scene;
  scene.rings.push_back({{20, 20}, 10, 2, 0x5FD4C4, 1});
  CoachRaster::paint(image, scene, 1, 1, {});
  int line = 0, outline = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const double off = std::abs(std::hypot(x + 0.5 - 20, y + 0.5 - 20) - 10);
      const std::uint32_t pixel = at(image, x, y);
      if (off <= 0.5) {
        EXPECT_EQ(pixel, 0xFF5FD4C4u) << x << "," << y;
        ++line;
      } else if (off >= 1.5 && off <= 1.75) {
        EXPECT_EQ(pixel, 0x8C06060Au) << x << "," << y;
        ++outline;
      } else if (off >= 2.75) {
        EXPECT_EQ(pixel, 0u) << x << "," << y;
      }
    }
  }
  EXPECT_GT(line, 0);
  EXPECT_GT(outline, 0);
  EXPECT_EQ(at(image, 20, 20), 0u);
}

// The arrow hangs from the pointer's position, grows with the decorations' scale and has
// the outline around it; the host's own pointer, which the video shows, draws nothing.
TEST(CoachRaster, PointerArrowHangsFromItsTip) {
  struct Case {
    double uiScale;
    Extent arrow;
  };
  const Case cases[] = {
      {1, {8, 8, 25, 30}},
      {2, {7, 7, 40, 49}},
  };
  for (const Case& c : cases) {
    Image image = blank(64, 64);
    Coach::Scene scene;
    scene.pointers.push_back({{10, 10}, 0xB7B5FF, 1, true});
    CoachRaster::paint(image, scene, 1, c.uiScale, {});
    EXPECT_EQ(extentOf(image), c.arrow) << c.uiScale;
    const int inside = static_cast<int>(10 + 2.5 * c.uiScale);
    EXPECT_EQ(at(image, inside, static_cast<int>(10 + 8.5 * c.uiScale)), 0xFFB7B5FFu);
    EXPECT_EQ(at(image, 9, 15), 0x8C06060Au) << "just left of the arrow: only the outline";

    scene.pointers[0].arrow = false;
    CoachRaster::paint(image, scene, 1, c.uiScale, {});
    EXPECT_TRUE(clear(image));
  }
}

// A stroke that doubles back, or a second run over the first, draws the pixels of one pass.
TEST(CoachRaster, OverlappingSegmentsGiveThePixelsOfOne) {
  const auto painted = [](Coach::Scene::Stroke stroke) {
    Image image = blank(64, 24);
    Coach::Scene scene;
    scene.strokes.push_back(std::move(stroke));
    CoachRaster::paint(image, scene, 1, 1, {});
    return image.pixels;
  };
  const std::vector<std::uint32_t> once =
      painted(strokeOf({{{8, 10}, {50, 10}}}, 5, 0xF39AD1, 0.6));
  const std::vector<std::vector<std::vector<Coach::PointF>>> overlaps = {
      {{{8, 10}, {50, 10}, {20, 10}, {40, 10}}},
      {{{8, 10}, {50, 10}}, {{20, 10}, {30, 10}}},
      {{{8, 10}, {30, 10}, {50, 10}}},
      {{{8, 10}, {50, 10}}, {{8, 10}, {50, 10}}},
  };
  for (const auto& lines : overlaps) {
    EXPECT_EQ(painted(strokeOf(lines, 5, 0xF39AD1, 0.6)), once) << lines.size() << " runs";
  }
}

TEST(CoachRaster, CoverageOneGivesExactlyTheColour) {
  const std::uint32_t olds[] = {0x00000000, 0xFFFFFFFF, 0x80402010, 0x8C06060A, 0x00FFFFFF};
  const std::uint32_t colours[] = {0x000000, 0xFFFFFF, 0x5548A5, 0x010203};
  for (std::uint32_t old : olds) {
    for (std::uint32_t colour : colours) {
      for (double coverage : {1.0, 1.7}) {
        std::uint32_t pixel = old;
        CoachRaster::Fill::blend(pixel, colour, coverage);
        EXPECT_EQ(pixel, 0xFF000000 | colour) << std::hex << old << " " << colour;
      }
      std::uint32_t untouched = old;
      CoachRaster::Fill::blend(untouched, colour, 0.0);
      CoachRaster::Fill::blend(untouched, colour, -1.0);
      CoachRaster::Fill::blend(untouched, colour, std::numeric_limits<double>::quiet_NaN());
      EXPECT_EQ(untouched, old);
    }
  }
  // Half coverage over transparent: each channel and the alpha at half, rounded away from 0.
  std::uint32_t pixel = 0;
  CoachRaster::Fill::blend(pixel, 0xFF0301, 0.5);
  EXPECT_EQ(pixel, 0x80800201u);

  // The same through a scene: an opaque rectangle over a translucent one and a stroke.
  Image image = blank(40, 40);
  Coach::Scene scene;
  scene.strokes.push_back(strokeOf({{{0, 20}, {40, 20}}}, 9, 0xB5E07A, 0.5));
  scene.items.push_back(rectItem(0, 0, 40, 40, {0xFFFFFF, 0.3}));
  scene.items.push_back(rectItem(10, 10, 20, 20, {0x202232, 1.0}));
  CoachRaster::paint(image, scene, 1, 1, {});
  for (int y = 10; y < 30; ++y) {
    for (int x = 10; x < 30; ++x) {
      ASSERT_EQ(at(image, x, y), 0xFF202232u) << x << "," << y;
    }
  }
}

TEST(CoachRaster, GlyphTableHoldsFortyNineDrawings) {
  for (int number = 0; number < CoachRaster::k_GlyphCount; ++number) {
    const auto mask = CoachRaster::glyph(number);
    ASSERT_EQ(mask.size(), 3600u) << number;
    const int inked = std::accumulate(mask.begin(), mask.end(), 0);
    EXPECT_GT(inked, 0) << "glyph " << number << " is blank";
    for (int other = 0; other < number; ++other) {
      const auto earlier = CoachRaster::glyph(other);
      EXPECT_FALSE(std::equal(mask.begin(), mask.end(), earlier.begin()))
          << number << " and " << other << " are the same picture";
    }
  }
  // Each filled form carries more ink than the outlined glyph it stands for.
  const int outlined[] = {0, 1, 2, 6, 7, 9, 10, 11, 12, 16, 17, 18, 21, 22, 23, 24, 25, 26};
  for (int i = 0; i < 18; ++i) {
    const auto plain = CoachRaster::glyph(outlined[i]);
    const auto filled = CoachRaster::glyph(31 + i);
    EXPECT_GT(std::accumulate(filled.begin(), filled.end(), 0),
              std::accumulate(plain.begin(), plain.end(), 0))
        << 31 + i << " fills " << outlined[i];
  }
  for (int number : {-1, 49, 1000, std::numeric_limits<int>::min()}) {
    EXPECT_TRUE(CoachRaster::glyph(number).empty()) << number;
  }
}

TEST(CoachRaster, IconsOutsideTheTableDrawNothing) {
  Image image = blank(64, 32);
  Coach::Scene scene;
  for (int number : {49, -1, 255, std::numeric_limits<int>::max()}) {
    scene.items.push_back(iconItem(number, 4, 4, 24, {0x202232, 1}));
  }
  CoachRaster::paint(image, scene, 1, 1, {});
  EXPECT_TRUE(clear(image));
  scene.items.push_back(iconItem(48, 4, 4, 24, {0x202232, 1}));
  CoachRaster::paint(image, scene, 1, 1, {});
  EXPECT_FALSE(clear(image));
}

// A turned icon samples the mask turned clockwise: the right-pointing chevron's tip goes
// down, left and up.
TEST(CoachRaster, IconStyleTurnsTheGlyph) {
  const auto tipOf = [](int style) {
    Image image = blank(60, 60);
    Coach::Scene scene;
    scene.items.push_back(iconItem(4, 0, 0, 60, {0x000000, 1}, style));
    CoachRaster::paint(image, scene, 1, 1, {});
    return image;
  };
  const Image right = tipOf(0);
  const Image down = tipOf(1);
  const Image left = tipOf(2);
  const Image up = tipOf(3);
  const Image again = tipOf(4); // only the two low bits count
  EXPECT_EQ(again.pixels, right.pixels);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 60; ++x) {
      const std::uint32_t pixel = at(right, x, y);
      ASSERT_EQ(at(down, 59 - y, x), pixel) << x << "," << y;
      ASSERT_EQ(at(left, 59 - x, 59 - y), pixel) << x << "," << y;
      ASSERT_EQ(at(up, y, 59 - x), pixel) << x << "," << y;
    }
  }
  // At full size the glyph is its own coverage.
  const auto mask = CoachRaster::glyph(4);
  EXPECT_EQ(at(right, 40, 30) >> 24, mask[30 * 60 + 40]);
}

TEST(CoachRaster, RectangleWithoutFillDrawsOnlyItsBorder) {
  Image image = blank(40, 40);
  Coach::Scene scene;
  scene.items.push_back(rectItem(10, 10, 20, 20, {0xFFFFFF, 0}, 0, {0xB91C1C, 1}, 2));
  CoachRaster::paint(image, scene, 1, 1, {});
  EXPECT_EQ((extentOf(image)), (Extent{10, 10, 30, 30}));
  for (int i = 10; i < 30; ++i) {
    for (int x : {10, 11, 28, 29}) {
      EXPECT_EQ(at(image, x, i), 0xFFB91C1Cu) << x << "," << i;
      EXPECT_EQ(at(image, i, x), 0xFFB91C1Cu) << i << "," << x;
    }
  }
  for (int y = 12; y < 28; ++y) {
    for (int x = 12; x < 28; ++x) {
      ASSERT_EQ(at(image, x, y), 0u) << x << "," << y;
    }
  }
  // No border without a width or a visible stroke colour.
  scene.items = {rectItem(10, 10, 20, 20, {0xFFFFFF, 0}, 0, {0xB91C1C, 1}, 0),
                 rectItem(10, 10, 20, 20, {0xFFFFFF, 0}, 0, {0xB91C1C, 0}, 2)};
  CoachRaster::paint(image, scene, 1, 1, {});
  EXPECT_TRUE(clear(image));
}

TEST(CoachRaster, ItemsScaleWithThePixels) {
  Image image = blank(80, 80);
  Coach::Scene scene;
  scene.items.push_back(rectItem(5, 10, 15, 20, {0x5548A5, 1}));
  CoachRaster::paint(image, scene, 2, 3, {}); // the decorations' scale leaves items alone
  EXPECT_EQ((extentOf(image)), (Extent{10, 20, 40, 60}));
  EXPECT_EQ(at(image, 10, 20), 0xFF5548A5u);
}

// A label's pill is 6 on either side of the name, with 4 and the badge when there is one.
TEST(CoachRaster, LabelPillFitsItsTexts) {
  struct Case {
    std::string text, badge;
    bool withText;
    double uiScale;
    int width; // pixels
  };
  const Case cases[] = {
      {"Ada", "", true, 1, 12 + 20},
      {"Ada", "host", true, 1, 12 + 20 + 4 + 20},
      {"", "", false, 1, 12},
      {"Ada", "host", false, 1, 12}, // no text function: every text is empty
      {"Ada", "", true, 2, 24 + 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + "/" + c.badge);
    Image image = blank(120, 60);
    Coach::Scene scene;
    Coach::Scene::Label label;
    label.at = {10, 10};
    label.text = c.text;
    label.badge = c.badge;
    label.rgb = 0xF2C66D;
    scene.labels.push_back(label);
    CoachRaster::paint(image, scene, 1, c.uiScale,
                       c.withText ? solidText(20, 8) : CoachRaster::TextFunction{});
    const int height = static_cast<int>(18 * c.uiScale);
    EXPECT_EQ((extentOf(image)), (Extent{10, 10, 10 + c.width, 10 + height}));
    const int middle = 10 + height / 2;
    EXPECT_EQ(at(image, 10, middle), 0xFFF2C66Du);
    if (c.withText) {
      EXPECT_EQ(at(image, 10 + static_cast<int>(6 * c.uiScale) + 1, middle), 0xFF0C0C14u);
    }
  }
}

TEST(CoachRaster, EdgeTagsSitInsideTheirEdge) {
  struct Case {
    int side;
    Extent pill;
  };
  // An unnamed tag is 26 wide and 22 high around (100, 60).
  const Case cases[] = {
      {0, {100, 49, 126, 71}}, {1, {87, 60, 113, 82}}, {2, {74, 49, 100, 71}},
      {3, {87, 38, 113, 60}},  {7, {87, 49, 113, 71}}, // an unknown side stays centred
  };
  for (const Case& c : cases) {
    Image image = blank(200, 120);
    Coach::Scene scene;
    Coach::Scene::Edge edge;
    edge.at = {100, 60};
    edge.side = c.side;
    edge.rgb = 0x7CC4FF;
    scene.edges.push_back(edge);
    CoachRaster::paint(image, scene, 1, 1, {});
    EXPECT_EQ(extentOf(image), c.pill) << "side " << c.side;
  }
}

TEST(CoachRaster, TextItemsAlignInTheirBox) {
  struct Case {
    std::uint8_t align;
    double scale;
    Extent text;
  };
  // A 30 x 10 mask in a box (10, 10, 100, 20).
  const Case cases[] = {
      {Ui::Item::AlignLeft, 1, {10, 15, 40, 25}},
      {Ui::Item::AlignCentre, 1, {45, 15, 75, 25}},
      {Ui::Item::AlignRight, 1, {80, 15, 110, 25}},
      {9, 1, {10, 15, 40, 25}},                      // unknown alignments stay left
      {Ui::Item::AlignRight, 2, {190, 35, 220, 45}}, // the box doubles, the mask is the text's
  };
  for (const Case& c : cases) {
    Image image = blank(240, 80);
    Coach::Scene scene;
    scene.items.push_back(textItem("Save", 10, 10, 100, 20, 13, c.align, {0x202232, 1}));
    CoachRaster::paint(image, scene, c.scale, 1, solidText(30, 10));
    EXPECT_EQ(extentOf(image), c.text) << int(c.align) << " at " << c.scale;
  }
}

// Texts are asked for at their size in image pixels: items by the pixel scale, tags by the
// decorations' scale.
TEST(CoachRaster, TextsAreAskedAtImagePixels) {
  std::vector<std::string> asked;
  Coach::Scene scene;
  scene.items.push_back(textItem("Edit", 0, 0, 40, 20, 13, 0, {0x202232, 1}, true));
  Coach::Scene::Label label;
  label.text = "Ada";
  label.badge = "host";
  scene.labels.push_back(label);
  Coach::Scene::Edge edge;
  edge.name = "Bo";
  scene.edges.push_back(edge);
  Image image = blank(100, 100);
  CoachRaster::paint(image, scene, 2, 1.5, BlockText{&asked});
  EXPECT_EQ(asked, (std::vector<std::string>{"Ada@33.000000 bold", "host@27.000000",
                                             "Bo@36.000000 bold", "Edit@26.000000 bold"}));
}

// Geometry that is no number, far away or of a wrong size draws nothing wrong and never writes
// outside the image; a mask shorter than its size is left out.
// Rows and columns are treated alike: a stroke mirrored across the diagonal paints the mirror
// of its pixels, whether its segments are steep, shallow, slanted, points or run far off.
TEST(CoachRaster, StrokesMirroredAcrossTheDiagonalPaintMirroredPixels) {
  struct Case {
    const char* name;
    std::vector<Coach::PointF> line;
    double width;
    double pixelScale;
  };
  const std::vector<Case> cases = {
      {"shallow wave", {{4, 30}, {20, 33}, {36, 29}, {52, 34}, {68, 30}, {90, 31}}, 4, 1},
      {"slanted", {{10, 12}, {70, 80}, {30, 86}}, 7.5, 1},
      {"near-level in fine steps", {{3, 50.2}, {5.5, 50.3}, {8.1, 50.1}, {60, 50.7}}, 2, 1.5},
      {"points and a zero step", {{20, 20}, {20, 20}, {47.3, 61.8}}, 11, 1},
      {"leaving the image", {{-40, 10}, {48, 48}, {140, 30}}, 5, 1},
      {"running far off", {{30, 40}, {3e7, 41}}, 3, 1},
      {"thin at a large scale", {{5, 5}, {22, 31}, {40, 12}}, 0.5, 2.5},
  };
  const int side = 96;
  const auto painted = [&](const Case& c, bool mirrored) {
    Coach::Scene::Stroke stroke;
    stroke.width = c.width;
    stroke.rgb = 0x3A9BE0;
    stroke.alpha = 0.8;
    auto& line = stroke.lines.emplace_back();
    for (const Coach::PointF& p : c.line) {
      line.push_back(mirrored ? Coach::PointF{p.y, p.x} : p);
    }
    Image image = blank(side, side);
    Coach::Scene scene;
    scene.strokes.push_back(std::move(stroke));
    CoachRaster::paint(image, scene, c.pixelScale, 1, {});
    return image;
  };
  for (const Case& c : cases) {
    const Image straight = painted(c, false);
    const Image mirrored = painted(c, true);
    ASSERT_FALSE(clear(straight)) << c.name;
    int differing = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        differing += at(straight, x, y) != at(mirrored, y, x) ? 1 : 0;
      }
    }
    EXPECT_EQ(differing, 0) << c.name;
  }
}

TEST(CoachRaster, BadGeometryNeverLeavesTheImage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double huge = 1e300;
  Coach::Scene scene;
  scene.strokes.push_back(strokeOf({{{nan, 4}, {8, 8}}}, 5, 0xFFFFFF));
  scene.strokes.push_back(strokeOf({{{-huge, -huge}, {huge, huge}}}, 5, 0xFFFFFF));
  scene.strokes.push_back(strokeOf({{{4, 4}}}, -7, 0xFFFFFF));
  scene.rings.push_back({{nan, nan}, 10, 2, 0xFFFFFF, 1});
  scene.rings.push_back({{8, 8}, -5, 2, 0xFFFFFF, 1});
  scene.pointers.push_back({{huge, -huge}, 0xFFFFFF, 1, true});
  scene.labels.push_back({{nan, 3}, "Ada", "", 0xFFFFFF, 1});
  scene.edges.push_back({{huge, 3}, "Bo", 1, 0xFFFFFF, 1});
  scene.items.push_back(rectItem(nan, 0, 10, 10, {0xFFFFFF, 1}));
  scene.items.push_back(rectItem(-huge, -huge, huge * 2, huge * 2, {0xFFFFFF, 1}, huge));
  scene.items.push_back(iconItem(3, -huge, 0, huge, {0xFFFFFF, 1}));
  scene.items.push_back(textItem("Save", -huge, 0, 10, 10, 13, 2, {0xFFFFFF, 1}));
  const CoachRaster::TextFunction shortMask = [](const std::string&, double, bool) {
    TextMask mask;
    mask.width = 40;
    mask.height = 40;
    mask.coverage.assign(10, 255);
    return mask;
  };
  for (const auto& text : {shortMask, solidText(20, 8), CoachRaster::TextFunction{}}) {
    Image image = blank(16, 16);
    CoachRaster::paint(image, scene, 1, 1, text);
    ASSERT_EQ(image.pixels.size(), 256u);
  }
  Image misshapen = blank(16, 16);
  misshapen.pixels.resize(3); // painting lays the pixels out anew
  CoachRaster::paint(misshapen, scene, 1, 1, {});
  EXPECT_EQ(misshapen.pixels.size(), 256u);
  Image none = blank(0, 0);
  CoachRaster::paint(none, scene, 1, 1, solidText(20, 8));
  EXPECT_TRUE(none.pixels.empty());
}

// Whole scenes against pictures checked in beside the tests. A picture that differs, or one
// that is not there yet, is written to the build's test-output folder with a picture of the
// differences, to look at and, once right, to copy in.
class CoachRasterPicture : public testing::Test {
protected:
  static std::filesystem::path referenceOf(const std::string& name) {
    return std::filesystem::path(TF_SOURCE_DIR) / "player-classic/tools/tests/data/raster" /
           (name + ".png");
  }
  static std::filesystem::path outputOf(const std::string& name) {
    const auto folder = std::filesystem::path(TF_BINARY_DIR) / "test-output/coach_raster";
    std::filesystem::create_directories(folder);
    return folder / (name + ".png");
  }

  // Straight RGBA from the premultiplied pixels.
  static void writePng(const Image& image, const std::filesystem::path& path) {
    std::vector<std::uint8_t> rgba(image.pixels.size() * 4);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      const std::uint32_t p = image.pixels[i];
      const std::uint32_t a = p >> 24;
      const auto straight = [a](std::uint32_t c) {
        return static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255u, (c * 255 + a / 2) / a));
      };
      rgba[i * 4 + 0] = straight((p >> 16) & 0xFF);
      rgba[i * 4 + 1] = straight((p >> 8) & 0xFF);
      rgba[i * 4 + 2] = straight(p & 0xFF);
      rgba[i * 4 + 3] = static_cast<std::uint8_t>(a);
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr))
        << png.message;
  }

  // The number of pixels that differ, as ImageMagick's compare counts them.
  static std::string differences(const std::filesystem::path& reference,
                                 const std::filesystem::path& output) {
    const std::string diff = output.parent_path() / (output.stem().string() + "-diff.png");
    const std::string command = "compare -metric AE '" + reference.string() + "' '" +
                                output.string() + "' '" + diff + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      return "compare did not start";
    }
    std::string said;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
      said += buffer;
    }
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
      return "compare failed: " + said;
    }
    return said;
  }

  static void expectPicture(const std::string& name, const Image& image) {
    const auto output = outputOf(name);
    writePng(image, output);
    ASSERT_TRUE(std::filesystem::exists(referenceOf(name)))
        << "no picture " << referenceOf(name) << "; this run's is " << output;
    EXPECT_EQ(differences(referenceOf(name), output), "0")
        << "pixels differ from " << referenceOf(name) << "; see " << output;
  }
};

// Ink, ripples, pointers with their tags and pointers pinned to the four edges, in points at
// pixel scale 1 and in a 128 x 80 point window at pixel scale 2.
TEST_F(CoachRasterPicture, Marks) {
  Coach::Scene scene;
  scene.strokes.push_back(strokeOf({{{20, 30}, {45, 18}, {70, 34}, {96, 22}}}, 5, 0xF2C66D));
  scene.strokes.push_back(
      strokeOf({{{24, 118}, {60, 100}}, {{66, 98}, {90, 130}, {110, 104}}}, 9, 0x7CC4FF, 0.7));
  scene.strokes.push_back(strokeOf({{{140, 30}}}, 3, 0xF39AD1));
  for (int k = 0; k < 3; ++k) {
    const double e = k / 3.0;
    scene.rings.push_back({{196, 42}, 6 + 22 * e, 2.5, 0x5FD4C4, 1 - e});
  }
  scene.pointers.push_back({{150, 70}, 0xB7B5FF, 1, true});
  scene.pointers.push_back({{30, 60}, 0xB5E07A, 0.5, true});
  scene.pointers.push_back({{200, 100}, 0xF4A57E, 1, false}); // the host's own: no arrow
  scene.labels.push_back({{162, 86}, "Ada", "host", 0xB7B5FF, 1});
  scene.labels.push_back({{42, 76}, "Bartholomew Q…", "", 0xB5E07A, 0.5});
  scene.edges.push_back({{4, 40}, "Cy", 0, 0xC3C8DE, 1});
  scene.edges.push_back({{128, 4}, "Di", 1, 0xF2C66D, 1});
  scene.edges.push_back({{252, 120}, "", 2, 0x5FD4C4, 1});
  scene.edges.push_back({{128, 156}, "Ed", 3, 0xF39AD1, 0.8});
  Image image = blank(256, 160);
  CoachRaster::paint(image, scene, 1, 1, BlockText{});
  expectPicture("marks", image);

  Coach::Scene small;
  small.strokes.push_back(strokeOf({{{10, 15}, {30, 8}, {50, 20}}}, 2.5, 0xF2C66D));
  small.rings.push_back({{100, 20}, 10, 1.25, 0x5FD4C4, 0.6});
  small.pointers.push_back({{70, 40}, 0xB7B5FF, 1, true});
  small.labels.push_back({{82, 56}, "Ada", "host", 0xB7B5FF, 1});
  small.edges.push_back({{2, 60}, "Cy", 0, 0xC3C8DE, 1});
  Image doubled = blank(256, 160);
  CoachRaster::paint(doubled, small, 2, 1, BlockText{});
  expectPicture("marks-doubled", doubled);
}

// The tools' items: a panel with its border and divider, buttons with texts in the three
// alignments, a focus ring, and every glyph of the table at 16 with some turned.
TEST_F(CoachRasterPicture, Items) {
  Coach::Scene scene;
  scene.items.push_back(rectItem(4, 4, 248, 152, {0x16151F, 0.94}, 14, {0xFFFFFF, 0.08}, 1));
  scene.items.push_back(rectItem(16, 96, 224, 1, {0xFFFFFF, 0.12}));
  for (int number = 0; number < CoachRaster::k_GlyphCount; ++number) {
    const double x = 14 + (number % 13) * 18.0;
    const double y = 12 + (number / 13) * 20.0;
    scene.items.push_back(iconItem(number, x, y, 16, {0xECEBFF, 0.75}));
  }
  for (int style = 0; style < 4; ++style) {
    scene.items.push_back(iconItem(4, 176 + style * 18.0, 72, 16, {0xB7B5FF, 1}, style));
  }
  scene.items.push_back(rectItem(16, 106, 70, 36, {0xB7B5FF, 1}, 10));
  scene.items.push_back(
      textItem("Save", 16, 106, 70, 36, 13, Ui::Item::AlignCentre, {0x0C0C14, 1}, true));
  scene.items.push_back(rectItem(13, 103, 76, 42, {0, 0}, 12, {0xB7B5FF, 1}, 2));
  scene.items.push_back(rectItem(96, 106, 70, 36, {0x22263B, 1}, 10));
  scene.items.push_back(
      textItem("Edit", 96, 106, 70, 36, 13, Ui::Item::AlignLeft, {0xEEEDF7, 1}, true));
  scene.items.push_back(
      textItem("0:59", 172, 106, 70, 36, 11, Ui::Item::AlignRight, {0xB4B7C8, 1}));
  Image image = blank(256, 160);
  CoachRaster::paint(image, scene, 1, 1, BlockText{});
  expectPicture("items", image);
}

} // namespace coach_raster
