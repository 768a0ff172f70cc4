// The tools' layout as text: every item and hit target of a pass, one line each with two
// decimals, compared with the expected dump; and the bar's pointer code acting on the targets
// a pass wrote.

#include "toolsbar.h"
#include "toolsbar_layout.h"
#include "toolsbar_recorder.h"
#include "uilayout.h"
#include "uitheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Named apart from the bar's other cases, which share one compilation with these.
namespace toolsbar_layout_test {

using Tools::Action;
using Tools::Bar;
using Tools::ButtonStyle;
using Tools::LayoutPass;
using Tools::Tile;

constexpr std::uint64_t k_Now = 100000;

std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return std::string(text) == "-0.00" ? "0.00" : text;
}

std::string colour(Ui::Color c) {
  char text[32];
  std::snprintf(text, sizeof text, "%06X/%.2f", static_cast<unsigned>(c.rgb), c.alpha);
  return text;
}

std::string box(double x, double y, double w, double h) {
  return num(x) + " " + num(y) + " " + num(w) + " " + num(h);
}

std::string dump(const std::vector<Ui::Item>& items) {
  static const char* const k_Align[] = {"left", "centre", "right"};
  std::string out;
  for (const Ui::Item& i : items) {
    switch (i.kind) {
    case Ui::Item::Kind::Rectangle:
      out += "rect " + box(i.x, i.y, i.w, i.h) + " fill " + colour(i.color) + " r " + num(i.radius);
      if (i.strokeWidth > 0.0) {
        out += " line " + colour(i.stroke) + " " + num(i.strokeWidth);
      }
      break;
    case Ui::Item::Kind::Icon:
      out += "icon " + std::to_string(i.icon) + "/" + std::to_string(i.iconStyle) + " " +
             box(i.x, i.y, i.w, i.h) + " " + colour(i.color);
      break;
    case Ui::Item::Kind::Text:
      out += "text \"" + i.text + "\" " + box(i.x, i.y, i.w, i.h) + " " + num(i.textSize) +
             (i.bold ? " bold " : " ") + (i.align < 3 ? k_Align[i.align] : "?") + " " +
             colour(i.color);
      break;
    }
    out += "\n";
  }
  return out;
}

std::string dumpLast(const std::vector<Ui::Item>& items, size_t n) {
  return dump(std::vector<Ui::Item>(
      items.end() - static_cast<std::ptrdiff_t>(std::min(n, items.size())), items.end()));
}

std::string dump(const std::vector<Bar::Target>& targets) {
  std::string out;
  for (const Bar::Target& t : targets) {
    out += "target " + std::to_string(t.kind) + " " + std::to_string(t.action) + " \"" + t.key +
           "\" " + box(t.x, t.y, t.w, t.h) + "\n";
  }
  return out;
}

Tile barTile(Action action, const std::string& label, std::int32_t icon) {
  Tile t;
  t.action = action;
  t.label = label;
  t.icon = icon;
  t.tooltip = label;
  return t;
}

// An expected dump kept in the test data.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(TF_SOURCE_DIR) + "/player-classic/tools/tests/data/layout/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A bar of the test's own, started on the recording host, with one pass's context over it.
struct ToolsBarLayout : ::testing::Test {
  toolsbar_test::Recorder recorder;
  Bar bar;
  Tools::Layout out;
  Ui::Measure measure;

  void SetUp() override {
    recorder.hintWasSeen = true;
    bar.start(recorder.host(), Tools::Platform::Mac, k_Now);
  }

  LayoutPass pass(double scale = 1.0, bool light = true) {
    return LayoutPass(out, bar, scale, measure, Tools::theme(light), {});
  }
};

TEST_F(ToolsBarLayout, ButtonsWithoutAMeasurer) {
  LayoutPass p = pass();
  const Tools::ButtonSize primary = p.buttonWidth("Got it", ButtonStyle::Primary);
  EXPECT_NEAR(primary.width, 69.68, 1e-9) << "six letters of 7.28 and the pad";
  EXPECT_EQ(primary.pad, 26.0);
  EXPECT_EQ(p.buttonWidth("Done", ButtonStyle::Plain).pad, 16.0);

  p.drawButton("Got it", ButtonStyle::Primary, false, 10, 20);
  p.drawButton("Edit", ButtonStyle::Secondary, true, 100, 20);
  p.drawButton("Discard", ButtonStyle::Plain, false, 200, 20);
  p.drawButton("", ButtonStyle::Secondary, false, 300, 20);
  EXPECT_EQ(dump(out.items), R"(rect 10.00 20.00 69.68 36.00 fill 5548A5/1.00 r 10.00
text "Got it" 10.00 20.00 69.68 36.00 13.00 bold centre FFFFFF/1.00
rect 100.00 20.00 55.12 36.00 fill EBEBF5/1.00 r 10.00
text "Edit" 100.00 20.00 55.12 36.00 13.00 bold centre 202232/1.00
rect 97.00 17.00 61.12 42.00 fill 5548A5/0.00 r 12.00 line 5548A5/1.00 2.00
text "Discard" 200.00 20.00 66.96 36.00 13.00 bold centre 202232/1.00
rect 300.00 20.00 26.00 36.00 fill EBEBF5/1.00 r 10.00
)");
}

TEST_F(ToolsBarLayout, KeyCaps) {
  LayoutPass p = pass();
  struct Case {
    const char* cap;
    bool large;
    double width;
  };
  const Case cases[] = {
      {"\u21e7", true, 21.0}, {"\u21e7", false, 19.0}, {"Esc", true, 32.16},
      {"Esc", false, 28.48},  {"A", true, 21.0},       {"A", false, 19.0},
      {"Space", true, 45.6},  {"\u232b", true, 21.0},  {"\u2318", true, 21.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(p.capWidth(c.cap, c.large), c.width, 1e-9) << c.cap << (c.large ? " large" : "");
  }
  EXPECT_EQ(Tools::capGlyph("\u2318"), -1) << "only the four signs have glyphs";
  EXPECT_EQ(p.capsWidth({}, true), 0.0);
  EXPECT_NEAR(p.capsWidth({"\u2303", "\u2325", "\u21e7", "Esc"}, true), 3 * 21 + 32.16 + 9, 1e-9);

  EXPECT_NEAR(p.drawCaps({"\u21e7", "Esc"}, true, 10, 50, 0.5), 10 + 21 + 3 + 32.16, 1e-9);
  EXPECT_NEAR(p.drawCaps({"Esc"}, false, 100, 50, 1.0), 128.48, 1e-9);
  EXPECT_EQ(dump(out.items),
            R"(rect 10.00 39.50 21.00 21.00 fill EBEBF5/0.50 r 5.00 line DDDDEF/0.50 1.00
icon 29/0 13.57 43.07 13.86 13.86 202232/0.50
rect 34.00 39.50 32.16 21.00 fill EBEBF5/0.50 r 5.00 line DDDDEF/0.50 1.00
text "Esc" 34.00 39.50 32.16 21.00 12.00 bold centre 202232/0.50
rect 100.00 40.50 28.48 19.00 fill 202232/0.00 r 5.00 line 202232/0.16 1.00
text "Esc" 100.00 40.50 28.48 19.00 11.00 bold centre 4D5066/1.00
)");
}

TEST_F(ToolsBarLayout, TextIsMeasuredAtTheScaledSize) {
  std::vector<std::string> asked;
  measure = [&asked](const std::string& text, double size, bool bold, bool mono) {
    asked.push_back(text + " " + num(size) + (bold ? " bold" : "") + (mono ? " mono" : ""));
    return 10.0 * static_cast<double>(text.size());
  };
  LayoutPass p = pass(2.0);
  EXPECT_EQ(p.textWidth("Tools", 14, true), 25.0) << "the answer is divided by the scale";
  EXPECT_EQ(p.textWidth("", 14, true), 0.0);
  EXPECT_EQ(asked, (std::vector<std::string>{"Tools 28.00 bold"}));

  measure = nullptr;
  LayoutPass plain = pass();
  EXPECT_NEAR(plain.textWidth("\u232b x", 10, false), 3 * 5.6, 1e-9) << "code points, not bytes";
  EXPECT_NEAR(plain.textWidth("Tools", 14, true), plain.textWidth("Tools", 14, false), 1e-9);
}

TEST_F(ToolsBarLayout, WrapsAtSpaces) {
  LayoutPass p = pass();
  using Lines = std::vector<std::string>;
  struct Case {
    const char* text;
    double width;
    Lines lines;
  };
  const std::string body = "What you can use in this stream, in one place.";
  const Case cases[] = {
      {body.c_str(), 1000, Lines{body}},
      {body.c_str(), 30,
       Lines{"What", "you", "can", "use", "in", "this", "stream,", "in", "one", "place."}},
      // 7.84 a letter: "What you can use" would be 125.44.
      {body.c_str(), 120, Lines{"What you can", "use in this", "stream, in one", "place."}},
      {"unbreakable", 10, Lines{"unbreakable"}},
      {"  two   spaces ", 1000, Lines{"two spaces"}},
      {"", 100, Lines{}},
      {"   ", 100, Lines{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p.wrapText(c.text, false, 14, c.width), c.lines) << c.text << " in " << c.width;
  }
}

TEST_F(ToolsBarLayout, ItemBuilders) {
  LayoutPass p = pass(2.0);
  const Ui::Color clear{0x123456, 0.0};
  p.addRect(Ui::Color{0x112233, 1.0}, Ui::Color{0x445566, 0.5}, 10, 20, 30, 40, 5, 1.5);
  p.addRect(Ui::Color{0x112233, 1.0}, clear, 10, 20, 30, 40, 5, 3);
  p.addIcon(7, Ui::Color{0xABCDEF, 0.25}, 6, 1, 2, 11);
  p.addText("", Ui::Color{}, true, Ui::Item::AlignRight, 1, 2, 3, 4, 5);
  p.addText("Go", Ui::Color{}, true, Ui::Item::AlignRight, 1, 2, 3, 4, 5);
  p.addTarget(9, 3, "Save", 1, 2, 3, 4);
  ASSERT_EQ(out.items.size(), 4u) << "no item for an empty text";
  EXPECT_EQ(out.items[1].strokeWidth, 0.0) << "an invisible outline carries no width";
  EXPECT_EQ(out.items[1].stroke, clear);
  EXPECT_EQ(out.items[2].iconStyle, 6) << "kept whole; the painter reads the low bits";
  EXPECT_EQ(dump(out.items),
            R"(rect 20.00 40.00 60.00 80.00 fill 112233/1.00 r 10.00 line 445566/0.50 3.00
rect 20.00 40.00 60.00 80.00 fill 112233/1.00 r 10.00
icon 7/6 2.00 4.00 22.00 22.00 ABCDEF/0.25
text "Go" 2.00 4.00 6.00 8.00 10.00 bold right 000000/1.00
)");
  EXPECT_EQ(dump(bar.targets), "target 9 3 \"Save\" 2.00 4.00 6.00 8.00\n");
}

// The sections on their own, over a window of the test's size.
struct ToolsBarSections : ToolsBarLayout {
  Tools::Snapshot facts;

  Tools::BarLayout section(LayoutPass& p, double width, double height) {
    return Tools::BarLayout{.pass = p,
                            .bar = bar,
                            .snapshot = facts,
                            .now = k_Now,
                            .width = width,
                            .height = height,
                            .top = 0.0,
                            .host = "the host",
                            .barRect = Ui::Rect{},
                            .moreRect = Ui::Rect{}};
  }
};

TEST_F(ToolsBarSections, ElevenTilesGoIntoAGrid) {
  std::vector<Tile> list;
  for (int i = 0; i < 11; i++) {
    list.push_back(barTile(static_cast<Action>(i + 1), "T" + std::to_string(i), i));
  }
  list.push_back(barTile(Action::Keys, "Keys", 17));
  list.back().inMore = true;
  bar.barActions.assign({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  LayoutPass p = pass();
  Tools::BarLayout l = section(p, 560, 400);
  Tools::layoutOpenBar(l, list);
  // 8 + 11 x 48 + 20 = 556 is wider than the 536 that fit: 10 columns of 50, then one more row.
  EXPECT_EQ(dump(bar.targets), R"(target 0 0 "bar" 27.00 286.00 506.00 98.00
target 2 1 "bar" 31.00 290.00 48.00 44.00
target 2 2 "bar" 81.00 290.00 48.00 44.00
target 2 3 "bar" 131.00 290.00 48.00 44.00
target 2 4 "bar" 181.00 290.00 48.00 44.00
target 2 5 "bar" 231.00 290.00 48.00 44.00
target 2 6 "bar" 281.00 290.00 48.00 44.00
target 2 7 "bar" 331.00 290.00 48.00 44.00
target 2 8 "bar" 381.00 290.00 48.00 44.00
target 2 9 "bar" 431.00 290.00 48.00 44.00
target 2 10 "bar" 481.00 290.00 48.00 44.00
target 2 11 "bar" 31.00 336.00 48.00 44.00
)");
  EXPECT_EQ(bar.tiles.size(), 12u) << "the whole list, the More panel's tiles included";
  ASSERT_EQ(bar.tileRects.size(), 11u);
  EXPECT_EQ(bar.tileRects[10], (Ui::Rect{31, 336, 48, 44}));
  EXPECT_EQ(l.top, 286.0);
  EXPECT_FALSE(out.animating) << "every tile was there before";
}

TEST_F(ToolsBarSections, AnOpenBarWithoutTiles) {
  for (const bool labels : {false, true}) {
    SCOPED_TRACE(labels ? "labels" : "icons");
    out = Tools::Layout{};
    bar.showLabels = labels;
    LayoutPass p = pass();
    Tools::BarLayout l = section(p, 400, 300);
    Tools::layoutOpenBar(l, {});
    // Centred, 16 above the bottom edge.
    EXPECT_EQ(
        dump(out.items),
        labels ? "rect 197.00 222.00 6.00 62.00 fill FFFFFF/1.00 r 16.00 line DDDDEF/1.00 1.00\n"
               : "rect 197.00 232.00 6.00 52.00 fill FFFFFF/1.00 r 16.00 line DDDDEF/1.00 1.00\n");
    EXPECT_EQ(dump(bar.targets), labels ? "target 0 0 \"bar\" 197.00 222.00 6.00 62.00\n"
                                        : "target 0 0 \"bar\" 197.00 232.00 6.00 52.00\n");
    bar.targets.clear();
  }
}

// Whole passes, as the coach view makes them.
struct ToolsBarPass : ToolsBarLayout {
  Tools::Layout run(double width, double height, std::uint64_t now = k_Now, double scale = 1.0,
                    bool light = true) {
    return bar.layout(Ui::Rect{0, 0, width, height}, scale, measure, light, now);
  }
};

TEST_F(ToolsBarPass, NothingWhileStoppedOrWithoutRoom) {
  struct Case {
    const char* what;
    bool running;
    double width;
    double height;
  };
  const Case cases[] = {{"stopped", false, 400, 300},
                        {"no width", true, 0, 300},
                        {"no height", true, 400, -5},
                        {"no size at all", true, std::nan(""), std::nan("")}};
  for (const Case& c : cases) {
    bar.setOpen(true, k_Now);
    run(400, 300);
    ASSERT_FALSE(bar.targets.empty());
    bar.running = c.running;
    const Tools::Layout result = run(c.width, c.height);
    EXPECT_TRUE(result.items.empty()) << c.what;
    EXPECT_TRUE(bar.targets.empty() && bar.tiles.empty() && bar.tileRects.empty()) << c.what;
    bar.running = true;
  }
  for (const double scale : {0.0, -2.0, std::nan("")}) {
    bar.layout(Ui::Rect{5, 6, 400, 300}, scale, measure, true, k_Now);
    EXPECT_EQ(bar.scale, 1.0) << "a scale of " << scale << " counts as 1";
    EXPECT_EQ(bar.area, (Ui::Rect{5, 6, 400, 300})) << "kept as given";
  }
  EXPECT_EQ(bar.handleRect(), Ui::Rect{}) << "the bar is open";
}

TEST_F(ToolsBarPass, TheHandleAndTheFirstRunCard) {
  bar.showHint = true;
  const Tools::Layout result = run(400, 300);
  EXPECT_EQ(dump(result.items),
            R"(rect 103.90 240.00 192.20 44.00 fill FFFFFF/1.00 r 22.00 line DDDDEF/1.00 1.00
icon 5/2 117.90 252.00 20.00 20.00 202232/1.00
text "Tools" 147.90 240.00 40.20 44.00 14.00 bold left 202232/1.00
rect 197.10 252.50 19.00 19.00 fill 202232/0.00 r 5.00 line 202232/0.16 1.00
icon 27/0 200.33 255.73 12.54 12.54 4D5066/1.00
rect 219.10 252.50 19.00 19.00 fill 202232/0.00 r 5.00 line 202232/0.16 1.00
icon 28/0 222.33 255.73 12.54 12.54 4D5066/1.00
rect 241.10 252.50 19.00 19.00 fill 202232/0.00 r 5.00 line 202232/0.16 1.00
icon 29/0 244.33 255.73 12.54 12.54 4D5066/1.00
rect 263.10 252.50 19.00 19.00 fill 202232/0.00 r 5.00 line 202232/0.16 1.00
text "T" 263.10 252.50 19.00 19.00 11.00 bold centre 4D5066/1.00
rect 12.00 82.00 376.00 146.00 fill FFFFFF/1.00 r 14.00 line DDDDEF/1.00 1.00
text "Your tools are here" 28.00 98.00 344.00 22.00 16.00 bold left 202232/1.00
text "What you can use in this stream, in one" 28.00 124.00 344.00 20.00 14.00 left 5D6074/1.00
text "place." 28.00 144.00 344.00 20.00 14.00 left 5D6074/1.00
rect 302.32 176.00 69.68 36.00 fill 5548A5/1.00 r 10.00
text "Got it" 302.32 176.00 69.68 36.00 13.00 bold centre FFFFFF/1.00
)");
  EXPECT_EQ(dump(bar.targets), R"(target 1 0 "" 103.90 240.00 192.20 44.00
target 0 0 "hint" 12.00 82.00 376.00 146.00
target 3 0 "" 302.32 176.00 69.68 36.00
)");
  EXPECT_TRUE(bar.tiles.empty()) << "no tiles while closed";
  EXPECT_EQ(result.wakeAtMs, 0u) << "the card keeps the handle opaque";
}

TEST_F(ToolsBarPass, TheOpenBarWithLabelsAndANote) {
  recorder.facts.clips = true;
  recorder.facts.mic = 2;
  bar.setOpen(true, k_Now);
  bar.note("Playing \u00b7 keys go to the game", true, k_Now, 4000);
  const Tools::Layout result = run(600, 300, k_Now, 1.0, false);
  EXPECT_EQ(dump(result.items),
            R"(rect 103.70 14.00 392.60 38.00 fill 16151F/0.94 r 10.00 line FFFFFF/0.08 1.00
rect 117.70 29.00 8.00 8.00 fill 5FD4C4/1.00 r 4.00
text "Playing · keys go to the game" 135.70 14.00 244.60 38.00 15.00 left EEEDF7/1.00
rect 389.30 22.50 21.00 21.00 fill 22263B/1.00 r 5.00 line 303650/1.00 1.00
icon 27/0 392.87 26.07 13.86 13.86 ECEBFF/1.00
rect 413.30 22.50 21.00 21.00 fill 22263B/1.00 r 5.00 line 303650/1.00 1.00
icon 28/0 416.87 26.07 13.86 13.86 ECEBFF/1.00
rect 437.30 22.50 21.00 21.00 fill 22263B/1.00 r 5.00 line 303650/1.00 1.00
icon 29/0 440.87 26.07 13.86 13.86 ECEBFF/1.00
rect 461.30 22.50 21.00 21.00 fill 22263B/1.00 r 5.00 line 303650/1.00 1.00
text "T" 461.30 22.50 21.00 21.00 12.00 bold centre ECEBFF/1.00
rect 127.04 222.00 345.92 62.00 fill 16151F/0.94 r 16.00 line FFFFFF/0.08 1.00
rect 131.04 226.00 60.00 54.00 fill FFFFFF/0.12 r 12.00 line FFFFFF/0.08 1.00
icon 6/0 150.04 232.00 22.00 22.00 ECEBFF/0.75
text "Clip" 131.04 258.00 60.00 16.00 12.00 bold centre ECEBFF/0.75
rect 193.04 226.00 60.00 54.00 fill FFFFFF/0.12 r 12.00 line FFFFFF/0.08 1.00
icon 10/0 212.04 232.00 22.00 22.00 F87171/1.00
text "Mic" 193.04 258.00 60.00 16.00 12.00 bold centre ECEBFF/0.75
rect 255.04 226.00 89.92 54.00 fill FFFFFF/0.12 r 12.00 line FFFFFF/0.08 1.00
icon 13/0 289.00 232.00 22.00 22.00 ECEBFF/0.75
text "Full screen" 255.04 258.00 89.92 16.00 12.00 bold centre ECEBFF/0.75
rect 346.96 226.00 60.00 54.00 fill FFFFFF/0.12 r 12.00 line FFFFFF/0.08 1.00
icon 23/0 365.96 232.00 22.00 22.00 ECEBFF/0.75
text "More" 346.96 258.00 60.00 16.00 12.00 bold centre ECEBFF/0.75
rect 408.96 226.00 60.00 54.00 fill FFFFFF/0.12 r 12.00 line FFFFFF/0.08 1.00
icon 18/0 427.96 232.00 22.00 22.00 FF9B9B/1.00
text "Leave" 408.96 258.00 60.00 16.00 12.00 bold centre FF9B9B/1.00
)");
  EXPECT_EQ(dump(bar.targets), R"(target 0 0 "bar" 127.04 222.00 345.92 62.00
target 2 5 "bar" 131.04 226.00 60.00 54.00
target 2 8 "bar" 193.04 226.00 60.00 54.00
target 2 12 "bar" 255.04 226.00 89.92 54.00
target 2 18 "bar" 346.96 226.00 60.00 54.00
target 2 16 "bar" 408.96 226.00 60.00 54.00
)");
  EXPECT_TRUE(result.animating) << "the tiles flash";
  EXPECT_EQ(result.wakeAtMs, k_Now + 4000) << "the note goes";
}

std::vector<Ui::Item> doubled(std::vector<Ui::Item> items) {
  for (Ui::Item& i : items) {
    i.x *= 2;
    i.y *= 2;
    i.w *= 2;
    i.h *= 2;
    i.radius *= 2;
    i.strokeWidth *= 2;
    i.textSize *= 2;
  }
  return items;
}

std::vector<Bar::Target> doubled(std::vector<Bar::Target> targets) {
  for (Bar::Target& t : targets) {
    t.x *= 2;
    t.y *= 2;
    t.w *= 2;
    t.h *= 2;
  }
  return targets;
}

TEST_F(ToolsBarPass, ScaleTwoDoublesEveryRectangle) {
  // The same bar twice, at scale 1 in a 500 x 320 window and at scale 2 in one twice as big.
  struct Twin {
    toolsbar_test::Recorder recorder;
    Bar bar;
  };
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "open, hovered and focused" : "closed, with the card and a toast");
    Twin twins[2];
    Tools::Layout results[2];
    for (int k = 0; k < 2; k++) {
      const double scale = k + 1.0;
      Twin& twin = twins[k];
      twin.recorder.facts.clips = true;
      twin.recorder.facts.mic = 2;
      twin.bar.start(twin.recorder.host(), Tools::Platform::Pc, k_Now);
      twin.bar.note("Mouse and keys are yours again", false, k_Now, 3000);
      if (open) {
        twin.bar.setOpen(true, k_Now);
        twin.bar.layout(Ui::Rect{0, 0, 500 * scale, 320 * scale}, scale, {}, true, k_Now);
        const Ui::Rect clip = twin.bar.toolRect(Action::Clip);
        twin.bar.pointerMove(clip.x + 1, clip.y + 1, k_Now);
        twin.bar.keyboardFocus = true;
        twin.bar.focus = 2;
      } else {
        twin.bar.showHint = true;
        twin.bar.toast(6, "Clip saved", "in Movies", k_Now, 2000);
      }
      results[k] =
          twin.bar.layout(Ui::Rect{0, 0, 500 * scale, 320 * scale}, scale, {}, true, k_Now + 600);
    }
    ASSERT_GT(results[0].items.size(), 10u);
    EXPECT_EQ(dump(doubled(results[0].items)), dump(results[1].items));
    EXPECT_EQ(dump(doubled(twins[0].bar.targets)), dump(twins[1].bar.targets));
    ASSERT_EQ(twins[0].bar.tileRects.size(), twins[1].bar.tileRects.size());
    for (size_t i = 0; i < twins[0].bar.tileRects.size(); i++) {
      const Ui::Rect r = twins[0].bar.tileRects[i];
      EXPECT_EQ(twins[1].bar.tileRects[i], (Ui::Rect{2 * r.x, 2 * r.y, 2 * r.w, 2 * r.h}));
    }
    EXPECT_EQ(twins[1].bar.scale, 2.0);
  }
}

TEST_F(ToolsBarPass, TheHandleFadesAfterThreeSeconds) {
  struct Case {
    const char* what;
    std::uint64_t after;
    std::uint8_t mic;
    double alpha;
    bool animating;
    std::uint64_t wake;
  };
  const Case cases[] = {
      {"just used", 1000, 0, 1.0, false, k_Now + 3000},
      {"half faded", 3150, 0, 0.71, true, 0},
      {"faded", 4000, 0, 0.42, false, 0},
      {"muted, never fades", 9000, 2, 1.0, false, 0},
  };
  for (const Case& c : cases) {
    recorder.facts.mic = c.mic;
    const Tools::Layout result = run(400, 300, k_Now + c.after);
    ASSERT_FALSE(result.items.empty()) << c.what;
    // Every icon and text of the handle is drawn at full alpha before the fade.
    for (const Ui::Item& item : result.items) {
      if (item.kind != Ui::Item::Kind::Rectangle) {
        EXPECT_NEAR(item.color.alpha, c.alpha, 1e-9) << c.what << " " << dump({item});
      }
    }
    EXPECT_NEAR(result.items[0].color.alpha, c.alpha, 1e-9) << c.what;
    EXPECT_NEAR(result.items[0].stroke.alpha, c.alpha, 1e-9) << c.what;
    EXPECT_EQ(result.animating, c.animating) << c.what;
    EXPECT_EQ(result.wakeAtMs, c.wake) << c.what;
  }
  // The muted handle is 38 wider and ends in the mark after a divider.
  const Tools::Layout muted = run(400, 300, k_Now + 9000);
  EXPECT_NEAR(bar.handleRect().w, 192.2 + 38, 1e-9);
  EXPECT_EQ(dumpLast(muted.items, 2),
            R"(rect 273.10 252.00 1.00 20.00 fill 202232/0.12 r 0.00
icon 10/0 282.10 253.00 18.00 18.00 B91C1C/1.00
)");
}

TEST_F(ToolsBarPass, TilesFlashWhenTheyFirstShow) {
  bar.setOpen(true, k_Now);
  bar.showLabels = false;
  run(400, 300);
  // Full screen, More and Leave: the default host has none of the others.
  ASSERT_EQ(bar.flashes.size(), 3u);
  const Tools::Layout half = run(400, 300, k_Now + 600);
  EXPECT_TRUE(half.animating);
  EXPECT_EQ(dump({half.items[1]}),
            "rect 126.00 236.00 48.00 44.00 fill 202232/0.09 r 12.00 line DDDDEF/0.50 1.00\n")
      << "half way: hover at 1.5 times its alpha, the border at half";

  recorder.facts.clips = true;
  run(400, 300, k_Now + 900);
  ASSERT_EQ(bar.flashes.size(), 4u);
  EXPECT_EQ(bar.flashes.back().action, static_cast<std::uint8_t>(Action::Clip))
      << "only the new tile";
  run(400, 300, k_Now + 1200);
  ASSERT_EQ(bar.flashes.size(), 1u) << "the first three are done";
  const Tools::Layout calm = run(400, 300, k_Now + 2100);
  EXPECT_TRUE(bar.flashes.empty());
  EXPECT_FALSE(calm.animating);
  EXPECT_EQ(calm.items[1].kind, Ui::Item::Kind::Icon) << "no background for an idle tile";
}

TEST_F(ToolsBarPass, TheTooltipFollowsThePointerOverTheFocus) {
  recorder.facts.clips = true;
  bar.setOpen(true, k_Now);
  bar.showLabels = false;
  run(240, 300);
  bar.keyboardFocus = true;
  bar.focus = 0; // Clip, the leftmost
  Tools::Layout result = run(240, 300);
  // "Clip · C" is 8 code points of 7.28, and 22 more: 80.24; centred on the leftmost tile,
  // whose centre is at 45, it would start at 4.88, so it is moved to 12.
  EXPECT_EQ(dumpLast(result.items, 2),
            R"(rect 12.00 194.00 80.24 30.00 fill FFFFFF/1.00 r 8.00 line DDDDEF/1.00 1.00
text "Clip · C" 12.00 194.00 80.24 30.00 13.00 bold centre 202232/1.00
)");
  std::string rings;
  for (const Ui::Item& item : result.items) {
    if (item.strokeWidth == 2.0) {
      rings += dump({item});
    }
  }
  EXPECT_EQ(rings, "rect 19.00 234.00 52.00 48.00 fill 5548A5/0.00 r 14.00 line 5548A5/1.00 2.00\n")
      << "the focused tile's ring";
  const Ui::Rect leave = bar.toolRect(Action::Leave);
  bar.pointerMove(leave.x + 2, leave.y + 2, k_Now);
  result = run(240, 300);
  EXPECT_EQ(result.items.back().text, "Leave \u00b7 Q") << "the hovered tile wins";

  bar.toast(-1, "Copied", "", k_Now, 1000);
  result = run(240, 300);
  EXPECT_EQ(result.items.back().text, "Copied") << "no tooltip under a toast";
}

TEST_F(ToolsBarPass, ThePointerActsOnTheTargetsOfThePass) {
  run(400, 300);
  const Ui::Rect handle = bar.handleRect();
  ASSERT_GT(handle.w, 0.0);
  EXPECT_TRUE(bar.pointerDown(handle.x + handle.w / 2, handle.y + handle.h / 2, k_Now));
  EXPECT_TRUE(bar.pointerUp(handle.x + handle.w / 2, handle.y + handle.h / 2, k_Now));
  EXPECT_TRUE(bar.open) << "the handle opens the bar";

  recorder.take();
  run(400, 300, k_Now + 10);
  const Ui::Rect full = bar.toolRect(Action::FullScreen);
  ASSERT_GT(full.w, 0.0);
  EXPECT_EQ(bar.tileRects.front(), full);
  EXPECT_TRUE(bar.pointerDown(full.x + 1, full.y + full.h - 1, k_Now + 20));
  EXPECT_TRUE(bar.pointerUp(full.x + 1, full.y + full.h - 1, k_Now + 30));
  EXPECT_EQ(recorder.take(), toolsbar_test::Calls{toolsbar_test::perform(Action::FullScreen)});

  // The same point at scale 2 is half way into the tile's rectangle only there.
  bar.layout(Ui::Rect{0, 0, 800, 600}, 2.0, {}, true, k_Now + 40);
  const Ui::Rect big = bar.toolRect(Action::FullScreen);
  EXPECT_EQ(big, (Ui::Rect{2 * full.x, 2 * full.y, 2 * full.w, 2 * full.h}));
  EXPECT_TRUE(bar.pointerDown(big.x + big.w - 1, big.y + 1, k_Now + 50));
  EXPECT_TRUE(bar.pointerUp(big.x + big.w - 1, big.y + 1, k_Now + 60));
  EXPECT_EQ(recorder.take(), toolsbar_test::Calls{toolsbar_test::perform(Action::FullScreen)});
}

TEST_F(ToolsBarPass, AMeasurerThatAnswersNonsense) {
  for (const double answer : {std::nan(""), HUGE_VAL, -50.0, 1e300}) {
    measure = [answer](const std::string&, double, bool, bool) { return answer; };
    bar.setOpen(true, k_Now);
    bar.showLabels = true;
    for (const double width : {600.0, 90.0, 1.0}) {
      const Tools::Layout result = run(width, 300);
      EXPECT_FALSE(result.items.empty()) << answer << " in " << width;
      EXPECT_EQ(bar.tileRects.size(), 3u) << answer << " in " << width;
    }
  }
}

// The clip card's items, from its background on.
std::vector<Ui::Item> cardItems(const Tools::Layout& result) {
  for (size_t i = 0; i < result.items.size(); i++) {
    if (result.items[i].y == 16.0 && result.items[i].radius == 16.0) {
      return std::vector<Ui::Item>(result.items.begin() + static_cast<std::ptrdiff_t>(i),
                                   result.items.end());
    }
  }
  return {};
}

struct ToolsBarCardPass : ToolsBarPass {
  void show(Tools::ClipPhase phase, std::uint32_t durationMs, const std::string& text = "") {
    bar.clipPhase = phase;
    bar.clipDurationMs = durationMs;
    bar.clipText = text;
    bar.cardShown = true;
    bar.cardAt = k_Now;
  }
};

TEST_F(ToolsBarCardPass, AReadyClipInANarrowWindow) {
  show(Tools::ClipPhase::Ready, 59400);
  run(200, 400);
  bar.pointerMove(160, 30, k_Now); // over the close cross
  const Tools::Layout result = run(200, 400);
  EXPECT_EQ(dump(cardItems(result)),
            R"(rect 8.00 16.00 176.00 117.00 fill FFFFFF/1.00 r 16.00 line DDDDEF/1.00 1.00
text "Clip · 0:59" 22.00 30.00 116.00 21.00 15.00 bold left 202232/1.00
text "Not saved yet" 22.00 51.00 116.00 18.00 13.00 left 5D6074/1.00
rect 146.00 24.00 30.00 30.00 fill EBEBF5/1.00 r 8.00
icon 3/0 153.00 31.00 16.00 16.00 5D6074/1.00
rect 114.88 83.00 55.12 36.00 fill 5548A5/1.00 r 10.00
text "Save" 114.88 83.00 55.12 36.00 13.00 bold centre FFFFFF/1.00
text "Discard" 39.92 83.00 66.96 36.00 13.00 bold centre 202232/1.00
)");
  EXPECT_EQ(dump(bar.targets), R"(target 1 0 "" 3.90 340.00 192.20 44.00
target 0 0 "card" 8.00 16.00 176.00 117.00
target 10 0 "" 146.00 24.00 30.00 30.00
target 9 0 "Save" 114.88 83.00 55.12 36.00
target 9 0 "Discard" 39.92 83.00 66.96 36.00
)");
  EXPECT_EQ(result.wakeAtMs, 0u) << "the pointer is on the card";
}

TEST_F(ToolsBarCardPass, TheEditorAddsAButtonBetween) {
  recorder.facts.editor = true;
  show(Tools::ClipPhase::Ready, 59400);
  run(1000, 400);
  EXPECT_EQ(dump(bar.targets), R"(target 1 0 "" 403.90 340.00 192.20 44.00
target 0 0 "card" 664.00 16.00 320.00 117.00
target 10 0 "" 946.00 24.00 30.00 30.00
target 9 0 "Save" 914.88 83.00 55.12 36.00
target 9 0 "Edit" 851.76 83.00 55.12 36.00
target 9 0 "Discard" 776.80 83.00 66.96 36.00
)");
  const Ui::Rect discard = bar.cardButtonRect("Discard");
  const Ui::Rect edit = bar.cardButtonRect("Edit");
  const Ui::Rect save = bar.cardButtonRect("Save");
  EXPECT_NEAR(edit.x - (discard.x + discard.w), 8.0, 1e-9);
  EXPECT_NEAR(save.x - (edit.x + edit.w), 8.0, 1e-9);
  EXPECT_NEAR(1000 - 16 - (save.x + save.w), 14.0, 1e-9) << "14 from the card's right edge";

  // The card's buttons run the card's actions through the same targets.
  recorder.take();
  bar.pointerDown(edit.x + 1, edit.y + 1, k_Now);
  bar.pointerUp(edit.x + 1, edit.y + 1, k_Now);
  EXPECT_EQ(recorder.take(), toolsbar_test::Calls{"editClip"});
  EXPECT_EQ(bar.clipPhase, Tools::ClipPhase::Opening);
}

TEST_F(ToolsBarCardPass, TextsByPhase) {
  struct Case {
    Tools::ClipPhase phase;
    std::uint32_t durationMs;
    const char* clipText;
    const char* title;
    const char* second;
    const char* buttons;
  };
  using P = Tools::ClipPhase;
  const Case cases[] = {
      {P::Ready, 29800, "", "Clip \u00b7 0:30", "Not saved yet", "Discard Save"},
      {P::Ready, 59600, "", "Clip \u00b7 1:00", "Not saved yet", "Discard Save"},
      {P::Ready, 0, "", "Clip \u00b7 0:30", "Not saved yet", "Discard Save"},
      {P::Ready, 3599500, "", "Clip \u00b7 60:00", "Not saved yet", "Discard Save"},
      {P::Asking, 0, "", "Asking the host to allow this clip",
       "Nothing is kept until the host says yes", "Cancel"},
      {P::Saving, 1000, "", "Clip \u00b7 saving", "Writing it to your computer", ""},
      {P::Saved, 5000, "", "Clip \u00b7 0:05", "Saved \u00b7 in Videos \u203a Kestrove", "Done"},
      {P::Saved, 5000, "Videos", "Clip \u00b7 0:05", "Saved \u00b7 in Videos", "Done"},
      {P::SaveFailed, 5000, "", "Clip \u00b7 0:05", "Not saved \u00b7 try again", "Discard Save"},
      {P::ClipsOff, 0, "", "Clips are off on the host\u2019s PC", "", "OK"},
      {P::Failed, 0, "disk full", "Clip failed", "disk full", "OK"},
      {P::Opening, 5000, "", "Clip \u00b7 0:05", "Opening in Kestrove\u2026", ""},
  };
  for (const Case& c : cases) {
    show(c.phase, c.durationMs, c.clipText);
    const Tools::Layout result = run(2000, 400);
    std::string texts;
    for (const Ui::Item& item : cardItems(result)) {
      // Button labels are the only 13-point bold texts.
      if (item.kind == Ui::Item::Kind::Text && !(item.bold && item.textSize == 13.0)) {
        texts += (texts.empty() ? "" : "|") + item.text;
      }
    }
    std::vector<Bar::Target> targets = bar.targets;
    std::sort(targets.begin(), targets.end(),
              [](const Bar::Target& a, const Bar::Target& b) { return a.x < b.x; });
    std::string buttons;
    for (const Bar::Target& target : targets) {
      if (target.kind == Tools::TargetKind::CardButton) {
        buttons += (buttons.empty() ? "" : " ") + target.key;
      }
    }
    const std::string second = c.second;
    EXPECT_EQ(texts, std::string(c.title) + (second.empty() ? "" : "|" + second)) << c.title;
    EXPECT_EQ(buttons, c.buttons) << c.title << ", left to right";
  }
}

TEST_F(ToolsBarCardPass, HeightsAndWakeUps) {
  struct Case {
    Tools::ClipPhase phase;
    bool hovered;
    double height;
    std::uint64_t wake;
  };
  using P = Tools::ClipPhase;
  const Case cases[] = {
      {P::Ready, false, 117, k_Now + 12000},
      {P::SaveFailed, true, 117, 0},
      {P::Saving, false, 67, 0},
      {P::Opening, false, 67, 0},
      {P::Denied, false, 117, k_Now + 6000},
      {P::OpensLater, false, 135, k_Now + 6000}, // its second line wraps once
  };
  for (const Case& c : cases) {
    show(c.phase, 1000);
    bar.cardHovered = c.hovered;
    const Tools::Layout result = run(2000, 400, k_Now + 10);
    ASSERT_FALSE(cardItems(result).empty()) << static_cast<int>(c.phase);
    EXPECT_EQ(cardItems(result)[0].h, c.height) << static_cast<int>(c.phase);
    EXPECT_EQ(result.wakeAtMs, c.wake) << static_cast<int>(c.phase);
  }
}

// The items from the first one drawn at (x, y) on.
std::vector<Ui::Item> itemsFrom(const Tools::Layout& result, Ui::Rect at) {
  for (size_t i = 0; i < result.items.size(); i++) {
    if (result.items[i].x == at.x && result.items[i].y == at.y) {
      return std::vector<Ui::Item>(result.items.begin() + static_cast<std::ptrdiff_t>(i),
                                   result.items.end());
    }
  }
  return {};
}

Ui::Rect targetRect(const Bar& bar, const std::string& key) {
  for (const Bar::Target& t : bar.targets) {
    if (t.kind == 0 && t.key == key) {
      return Ui::Rect{t.x, t.y, t.w, t.h};
    }
  }
  return Ui::Rect{};
}

Coach::Person person(std::uint8_t id, std::uint8_t colour, const std::string& name) {
  Coach::Person p;
  p.id = id;
  p.colour = colour;
  p.name = name;
  return p;
}

TEST_F(ToolsBarPass, TheMorePanelInANarrowWindow) {
  Tools::Snapshot& s = recorder.facts;
  s.available = true;
  s.canPoint = true;
  s.tool = Coach::Tool::Point;
  s.myId = 2;
  s.people = {person(1, 0, "ana"), person(2, 9, "me"), person(3, 2, ""),
              person(4, 3, "Bo"),  person(5, 4, "cy"), person(6, 5, "dee")};
  s.volume = 1.5;
  bar.mouseKeysMine = false;
  run(200, 800); // the marks tool opens the bar
  ASSERT_TRUE(bar.open);
  bar.showLabels = false;
  bar.moreOpen = true;
  const Tools::Layout result = run(200, 800);
  const Ui::Rect panel = targetRect(bar, "more-panel");
  EXPECT_EQ(panel.x, 12.0);
  EXPECT_EQ(panel.w, 176.0);
  // Dividers before the first own control and before the reasons, none before Keys; five
  // avatars ("Y" for the user, "?" for no name) and all six names; the volume held at 1.
  std::string panelTargets;
  for (const Bar::Target& t : bar.targets) {
    if (t.y >= panel.y && t.y < panel.y + panel.h) {
      panelTargets += dump({t});
    }
  }
  EXPECT_EQ(dump(itemsFrom(result, panel)) + "\n" + panelTargets, golden("more_panel.txt"));
}

TEST_F(ToolsBarSections, DividersBetweenTheMorePanelsSections) {
  struct Case {
    const char* what;
    std::vector<int> sections;
    int dividers;
  };
  // Every case also ends in the divider before the reasons the default stream gives.
  const Case cases[] = {
      {"Fit or Fill after Full screen", {0, 1}, 1},
      {"Keys right after a plain row", {0, 3}, 1},
      {"Keys after an own control", {2, 3}, 0},
      {"values, then own controls", {1, 1, 2, 2}, 1},
      {"the first row never", {2}, 0},
  };
  for (const Case& c : cases) {
    out = Tools::Layout{};
    bar.targets.clear();
    bar.tiles.clear();
    for (const int section : c.sections) {
      Tile row = barTile(Action::Stats, "Row", 15);
      row.inMore = true;
      row.section = section;
      bar.tiles.push_back(row);
    }
    LayoutPass p = pass();
    Tools::BarLayout l = section(p, 400, 900);
    l.top = 800;
    l.barRect = Ui::Rect{100, 800, 200, 60};
    Tools::layoutMorePanel(l);
    int dividers = 0;
    int headers = 0;
    for (const Ui::Item& item : out.items) {
      dividers += item.h == 1.0 ? 1 : 0;
      headers += item.text == "MY CONTROLS" ? 1 : 0;
    }
    EXPECT_EQ(dividers, c.dividers + 1) << c.what;
    const bool owns = std::find(c.sections.begin(), c.sections.end(), 2) != c.sections.end();
    EXPECT_EQ(headers, owns ? 1 : 0) << c.what;
  }
}

TEST_F(ToolsBarSections, TheSoundSliderKeepsItsKnobOnTheTrack) {
  struct Case {
    double volume;
    double knobX;
  };
  // A 320-wide panel at x 52: the track runs from 154 for 202, and the knob is 16 wide.
  const Case cases[] = {{-1.0, 146.0}, {0.5, 247.0}, {1.5, 348.0}, {std::nan(""), 146.0}};
  for (const Case& c : cases) {
    out = Tools::Layout{};
    bar.targets.clear();
    Tile sound = barTile(Action::Sound, "Sound", 24);
    sound.inMore = true;
    bar.tiles = {sound};
    facts.volume = c.volume;
    LayoutPass p = pass();
    Tools::BarLayout l = section(p, 424, 600);
    l.top = 500;
    l.barRect = Ui::Rect{0, 500, 424, 60};
    Tools::layoutMorePanel(l);
    std::vector<double> knobs;
    for (const Ui::Item& item : out.items) {
      if (item.w == 16.0 && item.radius == 8.0) {
        knobs.push_back(item.x);
      }
    }
    EXPECT_EQ(knobs, std::vector<double>{c.knobX}) << c.volume;
    EXPECT_EQ(dump({bar.targets[1]}), "target 12 0 \"\" 146.00 350.00 218.00 40.00\n");
  }
}

TEST_F(ToolsBarPass, TheQualityPanel) {
  recorder.facts.height = 900; // no choice of its row
  recorder.facts.fps = 60;
  recorder.facts.qualityLine = "1600 x 900 at 60";
  bar.setOpen(true, k_Now);
  bar.showLabels = false;
  bar.qualityOpen = true;
  run(500, 600);
  const Ui::Rect panel = targetRect(bar, "quality");
  ASSERT_GT(panel.w, 0.0);
  // Hover the selected 60 and then the unselected Auto of the frame rate.
  bar.pointerMove(panel.x + 14 + 2 + 2 * 81.6 + 1, panel.y + 14 + 70 + 30, k_Now);
  Tools::Layout result = run(500, 600);
  EXPECT_EQ(dump(itemsFrom(result, panel)),
            R"(rect 30.00 266.00 440.00 256.00 fill FFFFFF/1.00 r 14.00 line DDDDEF/1.00 1.00
text "Resolution" 44.00 280.00 412.00 18.00 12.00 bold left 5D6074/1.00
rect 44.00 304.00 412.00 34.00 fill EBEBF5/1.00 r 10.00
text "Auto" 46.00 304.00 81.60 34.00 12.00 bold centre 4D5066/1.00
text "720p" 127.60 304.00 81.60 34.00 12.00 bold centre 4D5066/1.00
text "1080p" 209.20 304.00 81.60 34.00 12.00 bold centre 4D5066/1.00
text "1440p" 290.80 304.00 81.60 34.00 12.00 bold centre 4D5066/1.00
text "Source" 372.40 304.00 81.60 34.00 12.00 bold centre 4D5066/1.00
text "Frame rate" 44.00 350.00 412.00 18.00 12.00 bold left 5D6074/1.00
rect 44.00 374.00 412.00 34.00 fill EBEBF5/1.00 r 10.00
text "Auto" 46.00 374.00 81.60 34.00 12.00 bold centre 4D5066/1.00
text "30" 127.60 374.00 81.60 34.00 12.00 bold centre 4D5066/1.00
rect 209.20 376.00 81.60 30.00 fill 5548A5/1.00 r 8.00
text "60" 209.20 374.00 81.60 34.00 12.00 bold centre FFFFFF/1.00
text "120" 290.80 374.00 81.60 34.00 12.00 bold centre 4D5066/1.00
text "Source" 372.40 374.00 81.60 34.00 12.00 bold centre 4D5066/1.00
text "Bandwidth" 44.00 420.00 412.00 18.00 12.00 bold left 5D6074/1.00
rect 44.00 444.00 412.00 34.00 fill EBEBF5/1.00 r 10.00
rect 46.00 446.00 102.00 30.00 fill 5548A5/1.00 r 8.00
text "Auto" 46.00 444.00 102.00 34.00 12.00 bold centre FFFFFF/1.00
text "10 Mbps" 148.00 444.00 102.00 34.00 12.00 bold centre 4D5066/1.00
text "20 Mbps" 250.00 444.00 102.00 34.00 12.00 bold centre 4D5066/1.00
text "40 Mbps" 352.00 444.00 102.00 34.00 12.00 bold centre 4D5066/1.00
text "1600 x 900 at 60" 44.00 490.00 412.00 18.00 12.00 left 5D6074/1.00
)");
  const size_t selectedOnly = result.items.size();
  bar.pointerMove(panel.x + 17, panel.y + 14 + 70 + 30, k_Now);
  result = run(500, 600);
  EXPECT_EQ(result.items.size(), selectedOnly + 1) << "a hover behind Auto";

  recorder.take();
  bar.pointerDown(panel.x + 17, panel.y + 14 + 70 + 30, k_Now);
  bar.pointerUp(panel.x + 17, panel.y + 14 + 70 + 30, k_Now);
  EXPECT_EQ(recorder.take(), toolsbar_test::Calls{"setQuality 900 0 0"});
}

TEST_F(ToolsBarPass, TheKeptClipPill) {
  bar.setOpen(true, k_Now);
  bar.showLabels = false;
  bar.clipKept = true;
  Tools::Layout result = run(500, 600);
  const Ui::Rect pill = targetRect(bar, "kept");
  EXPECT_EQ(dump(itemsFrom(result, pill)),
            R"(rect 79.32 476.00 341.36 46.00 fill FFFFFF/1.00 r 14.00 line DDDDEF/1.00 1.00
icon 6/0 93.32 490.00 18.00 18.00 5548A5/1.00
text "1 clip kept until you leave" 121.32 476.00 213.68 46.00 14.00 left 202232/1.00
rect 345.00 481.00 69.68 36.00 fill EBEBF5/1.00 r 10.00
text "Review" 345.00 481.00 69.68 36.00 13.00 bold centre 202232/1.00
)");
  const Ui::Rect review = bar.cardButtonRect("Review");
  bar.pointerDown(review.x + 1, review.y + 1, k_Now);
  bar.pointerUp(review.x + 1, review.y + 1, k_Now);
  EXPECT_TRUE(bar.cardShown) << "Review shows the card";

  struct Case {
    const char* what;
    bool moreOpen;
    bool cardShown;
  };
  const Case hidden[] = {{"under the more panel", true, false}, {"with the card up", false, true}};
  for (const Case& c : hidden) {
    bar.moreOpen = c.moreOpen;
    bar.cardShown = c.cardShown;
    bar.clipPhase = Tools::ClipPhase::Saved;
    run(500, 600);
    EXPECT_EQ(targetRect(bar, "kept"), Ui::Rect{}) << c.what;
  }
}

struct ToolsBarSheetPass : ToolsBarPass {
  Tools::Layout openSheet(double width, double height) {
    bar.setSheet(true);
    return run(width, height);
  }

  // The item after the scrim.
  static Ui::Item sheetBackground(const Tools::Layout& result) {
    const size_t at = sheetStart(result) + 1;
    return at < result.items.size() ? result.items[at] : Ui::Item{};
  }

  // The index of the scrim, the sheet's first item.
  static size_t sheetStart(const Tools::Layout& result) {
    for (size_t i = 0; i < result.items.size(); i++) {
      if (result.items[i].color.rgb == 0x06060C) {
        return i;
      }
    }
    return result.items.size();
  }

  static std::string textsOf(const Tools::Layout& result) {
    std::string texts;
    for (size_t i = sheetStart(result); i < result.items.size(); i++) {
      if (result.items[i].kind == Ui::Item::Kind::Text) {
        texts += result.items[i].text + "|";
      }
    }
    return texts;
  }
};

TEST_F(ToolsBarSheetPass, TwoColumnsAt800) {
  const Tools::Layout result = openSheet(800, 1000);
  const std::vector<Ui::Item> sheet(
      result.items.begin() + static_cast<std::ptrdiff_t>(sheetStart(result)), result.items.end());
  std::string sheetTargets;
  for (const Bar::Target& t : bar.targets) {
    if (t.kind == 0 && t.key.empty()) {
      sheetTargets += dump({t});
    } else if (t.kind == 4 || t.kind == 7) {
      sheetTargets += dump({t});
    }
  }
  // 776 wide with columns of 421.2 and 280.8; the controller column starts 30 after the
  // keyboard one; the Rewind row wraps its second line and is dim with its caps.
  EXPECT_EQ(dump(sheet) + "\n" + sheetTargets, golden("keys_sheet_800.txt"));
}

TEST_F(ToolsBarSheetPass, OneColumnAndMoreKeys) {
  Tools::Layout result = openSheet(600, 2000);
  const Ui::Item closed = sheetBackground(result);
  EXPECT_EQ(closed.w, 576.0);
  Ui::Item controller;
  Ui::Item lastKeyboard;
  for (size_t i = sheetStart(result); i < result.items.size(); i++) {
    const Ui::Item& item = result.items[i];
    if (item.text == "CONTROLLER") {
      controller = item;
    }
    if (controller.text.empty() && item.kind == Ui::Item::Kind::Text) {
      lastKeyboard = item;
    }
  }
  EXPECT_EQ(controller.x, closed.x + 22) << "under the keyboard part";
  EXPECT_EQ(controller.y, lastKeyboard.y + lastKeyboard.h + 14);
  EXPECT_EQ(controller.w, 532.0);

  const Ui::Rect toggle = [this] {
    for (const Bar::Target& t : bar.targets) {
      if (t.kind == 7) {
        return Ui::Rect{t.x, t.y, t.w, t.h};
      }
    }
    return Ui::Rect{};
  }();
  ASSERT_GT(toggle.w, 0.0);
  EXPECT_NEAR(toggle.w, 9 * 7.28 + 26, 1e-9);
  bar.pointerDown(toggle.x + 1, toggle.y + 1, k_Now);
  bar.pointerUp(toggle.x + 1, toggle.y + 1, k_Now);
  ASSERT_TRUE(bar.sheetMoreKeys);
  result = run(600, 2000);
  EXPECT_EQ(sheetBackground(result).h, closed.h + 238);
  EXPECT_NE(textsOf(result).find("More keys|Keyboard to the game|"), std::string::npos);
  EXPECT_NE(textsOf(result).find("|Leave and close the game|"), std::string::npos);
  for (const Ui::Item& item : result.items) {
    if (item.kind == Ui::Item::Kind::Icon && item.icon == 4) {
      EXPECT_EQ(item.iconStyle, 1) << "the chevron turns";
    }
  }
}

TEST_F(ToolsBarSheetPass, ALowWindowShrinksTheSheetAndItsTargets) {
  const Tools::Layout tall = openSheet(800, 2000);
  const Ui::Item full = sheetBackground(tall);
  const Ui::Rect close = [this] {
    for (const Bar::Target& t : bar.targets) {
      if (t.kind == 4) {
        return Ui::Rect{t.x, t.y, t.w, t.h};
      }
    }
    return Ui::Rect{};
  }();
  EXPECT_EQ(close.w, 36.0);

  const Tools::Layout low = run(800, 400);
  const Ui::Item shrunk = sheetBackground(low);
  const double k = 376 / full.h;
  EXPECT_NEAR(shrunk.h, 376, 1e-9) << "12 free above and below";
  EXPECT_NEAR(shrunk.y, 12, 1e-9);
  EXPECT_NEAR(shrunk.w, 776 * k, 1e-9);
  EXPECT_NEAR(shrunk.x, (800 - 776 * k) / 2, 1e-9);
  EXPECT_NEAR(bar.targets.back().w, (9 * 7.28 + 26) * k, 1e-9) << "the More keys toggle";
  EXPECT_NEAR(low.items[sheetStart(low)].h, 400, 1e-9) << "the scrim covers the window";

  for (const double height : {24.0, 10.0}) {
    const Tools::Layout none = run(800, height);
    EXPECT_EQ(sheetStart(none), none.items.size() - 1) << "only the scrim at " << height;
  }
}

TEST_F(ToolsBarSheetPass, RowsFollowWhatTheStreamOffers) {
  struct Case {
    const char* what;
    bool owner;
    std::uint8_t mic;
    bool hasRecord;
    bool hasMic;
    bool micDim;
  };
  const Case cases[] = {
      {"a guest without a microphone", false, 0, false, false, false},
      {"a guest speaking", false, 1, false, true, false},
      {"the owner with no device", true, 4, true, true, true},
  };
  for (const Case& c : cases) {
    recorder.facts.isOwner = c.owner;
    recorder.facts.mic = c.mic;
    const Tools::Layout result = openSheet(800, 2000);
    const std::string texts = textsOf(result);
    EXPECT_EQ(texts.find("|Record|") != std::string::npos, c.hasRecord) << c.what;
    EXPECT_EQ(texts.find("|Mic on or off|") != std::string::npos, c.hasMic) << c.what;
    for (const Ui::Item& item : result.items) {
      if (item.text == "Mic on or off") {
        EXPECT_EQ(item.color.alpha, c.micDim ? 0.45 : 1.0) << c.what;
      }
      if (item.text == "Rewind" || item.text == "Record") {
        EXPECT_EQ(item.color.alpha, 0.45) << c.what << ": always dim";
      }
    }
  }

  // On a PC the Backspace cap is a word, and the letter column widens to hold it.
  bar.start(recorder.host(), Tools::Platform::Pc, k_Now);
  const Tools::Layout pc = openSheet(800, 2000);
  for (const Ui::Item& item : pc.items) {
    if (item.text == "Tools open") {
      EXPECT_NEAR(item.w, 9 * 6.72 + 12, 1e-9);
    }
  }
}

// A card too narrow for its buttons in one row puts the first ones in a row above, so that every
// button stays between the card's edges; Save stays at the bottom right.
TEST_F(ToolsBarCardPass, ButtonsThatDoNotFitGoToARowAbove) {
  recorder.facts.editor = true;
  show(Tools::ClipPhase::Ready, 59400);
  for (const double width : {400.0, 246.0, 244.0, 220.0, 200.0, 120.0}) {
    run(width, 400);
    const Ui::Rect card = targetRect(bar, "card");
    const Ui::Rect save = bar.cardButtonRect("Save");
    std::vector<Ui::Rect> buttons;
    for (const Bar::Target& t : bar.targets) {
      if (t.kind == 9) {
        buttons.push_back(Ui::Rect{t.x, t.y, t.w, t.h});
        EXPECT_GE(t.x, card.x + 14.0 - 1e-9) << t.key << " at " << width;
        EXPECT_LE(t.y + t.h, card.y + card.h - 14.0 + 1e-9) << t.key << " at " << width;
      }
    }
    ASSERT_EQ(buttons.size(), 3u) << width;
    EXPECT_NEAR(save.x + save.w, card.x + card.w - 14.0, 1e-9) << width;
    EXPECT_NEAR(save.y + save.h, card.y + card.h - 14.0, 1e-9) << width;
    for (size_t i = 0; i < buttons.size(); i++) {
      for (size_t k = i + 1; k < buttons.size(); k++) {
        const bool apart = buttons[i].x + buttons[i].w <= buttons[k].x || buttons[k].x + buttons[k].w <= buttons[i].x ||
                           buttons[i].y + buttons[i].h <= buttons[k].y || buttons[k].y + buttons[k].h <= buttons[i].y;
        EXPECT_TRUE(apart) << width;
      }
    }
    const bool oneRow = buttons[0].y == buttons[1].y && buttons[1].y == buttons[2].y;
    EXPECT_EQ(oneRow, width >= 246.0) << width;
  }
}

// The More panel in a window too low for it stays inside the window instead of rising above
// its top.
TEST_F(ToolsBarPass, TheMorePanelStaysInsideALowWindow) {
  bar.setOpen(true, k_Now);
  bar.showLabels = false;
  bar.moreOpen = true;
  for (const double height : {800.0, 300.0, 200.0, 120.0}) {
    run(400, height);
    const Ui::Rect panel = targetRect(bar, "more-panel");
    ASSERT_GT(panel.h, 0.0) << height;
    EXPECT_GE(panel.y, 12.0) << height;
    const Ui::Rect more = bar.toolRect(Action::More);
    if (height == 800.0) {
      EXPECT_NEAR(panel.y + panel.h, more.y - 10.0, 20.0) << "above the bar where there is room";
    }
  }
}

// "Seeing marks" names the people who see them, the host among them, and shows only when
// someone besides the user does.
TEST_F(ToolsBarPass, SeeingMarksNamesThoseWhoSeeThem) {
  const auto withRights = [](Coach::Person p, std::uint8_t rights, std::uint8_t kind) {
    p.rights = rights;
    p.kind = kind;
    return p;
  };
  struct Case {
    const char* what;
    std::vector<Coach::Person> people;
    std::string text; // "" for no entry
  };
  const Coach::Person me = withRights(person(2, 1, "me"), 0x07, 1);
  const std::vector<Case> cases = {
      {"the user alone", {me}, ""},
      {"a guest who does not see them", {me, withRights(person(3, 2, "Bo"), 0x00, 3)}, ""},
      {"the host", {withRights(person(0, 4, "Den"), 0x00, 0), me}, "Seeing marks \u00b7 Den, You"},
      {"a friend who sees them, not the guest who does not",
       {me, withRights(person(3, 2, "Bo"), 0x00, 3), withRights(person(4, 3, "Cy"), 0x04, 2)},
       "Seeing marks \u00b7 You, Cy"},
  };
  for (const Case& c : cases) {
    Tools::Snapshot& s = recorder.facts;
    s.available = true;
    s.canPoint = true;
    s.tool = Coach::Tool::Point;
    s.myId = 2;
    s.people = c.people;
    run(400, 800);
    ASSERT_TRUE(bar.open) << c.what;
    bar.moreOpen = true;
    const Tools::Layout result = run(400, 800);
    std::string text;
    for (const Ui::Item& item : result.items) {
      if (item.text.rfind("Seeing marks", 0) == 0) {
        text = item.text;
      }
    }
    EXPECT_EQ(text, c.text) << c.what;
  }
}

// The Clip tile comes in at the left once the host allows clips: the keyboard focus stays on
// the tile it was on.
TEST_F(ToolsBarPass, TheFocusStaysOnItsTileWhenTheClipTileComes) {
  bar.setOpen(true, k_Now);
  bar.showLabels = false;
  run(400, 300);
  std::vector<Bar::Target> list = bar.focusables();
  const auto at = [&](Action action) {
    for (size_t i = 0; i < list.size(); i++) {
      if (list[i].action == static_cast<std::int32_t>(action)) {
        return static_cast<int>(i);
      }
    }
    return -1;
  };
  ASSERT_GE(at(Action::FullScreen), 0);
  bar.keyboardFocus = true;
  bar.focus = at(Action::FullScreen);
  recorder.facts.clips = true;
  for (int pass = 0; pass < 3; pass++) {
    run(400, 300, k_Now + 100 * pass);
    list = bar.focusables();
    ASSERT_GE(at(Action::Clip), 0);
    EXPECT_EQ(bar.focus, at(Action::FullScreen)) << "pass " << pass;
  }
  ASSERT_LT(bar.focus, static_cast<int>(list.size()));
  EXPECT_EQ(list[static_cast<size_t>(bar.focus)].action, static_cast<std::int32_t>(Action::FullScreen));
}

} // namespace toolsbar_layout_test
