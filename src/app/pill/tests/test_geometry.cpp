// The pill's geometry from displays given by the test, the measured size it stores, and the
// drawing status read from the engine's coach status.

#include "indicator/indicator.h"
#include "pill/geometry.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using shell::Place;
using webshell::Display;
using webshell::Frame;

Place place(std::string edge, std::uint16_t along, std::optional<std::string> monitor = {}) {
  Place p;
  p.monitor = std::move(monitor);
  p.edge = std::move(edge);
  p.along = along;
  return p;
}

const Display retina{"Built-in", 0, 50, 2880, 1750, 2.0};
const Display plain{"Side", -1920, 0, 1920, 1080, 1.0};

TEST(PillGeometry, FramesAgainstTheRememberedEdge) {
  struct Case {
    const char* name;
    Display display;
    indicator::Layout layout;
    std::optional<Place> place;
    Frame frame;
  };
  const Case cases[] = {
      {"no place: centred on top", retina, {}, std::nullopt, {1320, 66, 240, 96}},
      // The anchor is the middle of the window's top 48 logical pixels, not of the window.
      {"left at the middle", retina, {300, 200}, place("left", 500), {16, 877, 600, 400}},
      {"right at the middle", retina, {300, 200}, place("right", 500), {2880 - 16 - 600, 877, 600, 400}},
      {"bottom at the start", retina, {}, place("bottom", 0), {16, 50 + 1750 - 16 - 96, 240, 96}},
      {"top at the far end", retina, {}, place("top", 1000), {2880 - 16 - 240, 66, 240, 96}},
      {"along beyond 1000 is the far end", retina, {}, place("top", 65535), {2880 - 16 - 240, 66, 240, 96}},
      // A short window is anchored by its whole height.
      {"left, short window", plain, {40, 32}, place("left", 500), {-1912, 540 - 16, 40, 32}},
      {"left at the top clamps to the margin", plain, {}, place("left", 0), {-1912, 8, 120, 48}},
      // Wider than the work area: the clamp's upper bound falls back to the lower one.
      {"too wide", Display{"Tiny", 100, 0, 300, 200, 1.0}, {480, 40}, std::nullopt, {108, 8, 480, 40}},
      // Halves of the scaled sizes round away from zero.
      {"fractional scale", Display{"Odd", 0, 0, 1000, 800, 1.25}, {101, 33}, place("top", 250),
       {250 - 63, 10, 126, 41}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(indicator::pill_frame(c.display, c.layout, c.place), c.frame) << c.name;
  }
}

TEST(PillGeometry, ChoosesTheDisplay) {
  const Display a{"A", 0, 0, 100, 100, 1};
  const Display b{"B", 100, 0, 100, 100, 1};
  const Display unnamed{std::nullopt, 200, 0, 100, 100, 1};
  const Display primary{"P", 300, 0, 100, 100, 1};
  struct Case {
    const char* name;
    std::vector<Display> list;
    std::optional<Place> place;
    std::vector<std::string> shared;
    std::optional<Display> primary;
    std::optional<Display> chosen;
  };
  const Case cases[] = {
      {"remembered", {a, b}, place("top", 0, "B"), {"A"}, primary, b},
      {"remembered is gone: shared", {a, b}, place("top", 0, "Gone"), {"X", "B", "A"}, primary, b},
      {"no shared match: primary", {a, b}, std::nullopt, {"X"}, primary, primary},
      {"no primary: first", {unnamed, a}, std::nullopt, {}, std::nullopt, unnamed},
      {"empty list, no primary", {}, place("top", 0, "A"), {"A"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(indicator::choose_display(c.list, c.place, c.shared, c.primary), c.chosen) << c.name;
  }
}

TEST(PillGeometry, SettlesAtTheNearestEdge) {
  const Display d{"Desk", 0, 0, 1000, 800, 1.0};
  struct Case {
    const char* name;
    Display display;
    Frame window;
    const char* edge;
    std::uint16_t along;
  };
  const Case cases[] = {
      // Centre (60, 24): 24 from the top and 60 from the left.
      {"near the top", d, {0, 0, 120, 48}, "top", 60},
      // Equal distances from top and left: top wins.
      {"corner tie", d, {0, 0, 100, 100}, "top", 50},
      {"near the bottom", d, {440, 760, 120, 40}, "bottom", 500},
      {"near the right", d, {950, 200, 40, 300}, "right", 280},
      // Left edge: the top 48 pixels' middle marks the point.
      {"near the left", d, {10, 300, 120, 200}, "left", 405},
      // Above the work area with the centre beyond its left end.
      {"beyond the start", d, {-50, -100, 60, 20}, "top", 0},
      {"scaled anchor on the right", Display{"Hi", 0, 0, 1000, 1000, 2.0}, {960, 500, 40, 400}, "right", 548},
  };
  for (const auto& c : cases) {
    const auto settled = indicator::settled_place(c.window, c.display);
    EXPECT_EQ(settled.edge, c.edge) << c.name;
    EXPECT_EQ(settled.along, c.along) << c.name;
    EXPECT_EQ(settled.monitor, c.display.name) << c.name;
  }
  EXPECT_EQ(indicator::settled_place({0, 0, 10, 10}, Display{std::nullopt, 0, 0, 100, 100, 1}).monitor,
            std::nullopt);
}

TEST(PillGeometry, StoresTheMeasuredSize) {
  struct Case {
    double width, height;
    std::variant<indicator::Layout, std::string> stored;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {10, 1000, indicator::Layout{40, 640}},
      {100.2, 50, indicator::Layout{101, 50}},
      {479.5, 31.9, indicator::Layout{480, 32}},
      {inf, 50, std::string{"Bad size"}},
      {100, std::nan(""), std::string{"Bad size"}},
      {-inf, -inf, std::string{"Bad size"}},
  };
  for (const auto& c : cases) {
    const auto got = indicator::measured_layout(c.width, c.height);
    ASSERT_EQ(got.index(), c.stored.index()) << c.width << " x " << c.height;
    if (const auto* layout = std::get_if<indicator::Layout>(&got)) {
      EXPECT_EQ(layout->width, std::get<indicator::Layout>(c.stored).width);
      EXPECT_EQ(layout->height, std::get<indicator::Layout>(c.stored).height);
    } else {
      EXPECT_EQ(std::get<std::string>(got), std::get<std::string>(c.stored));
    }
  }
}

TEST(PillDrawing, ReadsTheCoachStatus) {
  struct Case {
    const char* name;
    std::optional<json> status;
    json stored;
  };
  const Case cases[] = {
      {"mode and drawing only", json{{"mode", "draw"}, {"drawing", true}},
       json{{"mode", "draw"}, {"host_screen", true}, {"host_screen_supported", false}, {"drawing", true}}},
      {"host screen off, no mode", json{{"host_screen", false}}, nullptr},
      {"every member, loosely typed",
       json{{"mode", {{"any", 1}}}, {"host_screen", "no"}, {"host_screen_supported", 1}, {"drawing", "yes"}, {"extra", 1}},
       json{{"mode", {{"any", 1}}}, {"host_screen", true}, {"host_screen_supported", false}, {"drawing", false}}},
      {"host screen off and supported", json{{"mode", nullptr}, {"host_screen", false}, {"host_screen_supported", true}},
       json{{"mode", nullptr}, {"host_screen", false}, {"host_screen_supported", true}, {"drawing", false}}},
      {"a failed poll", std::nullopt, nullptr},
      {"not an object", json::array({"mode"}), nullptr},
  };
  for (const auto& c : cases) {
    indicator::Indicator pill;
    pill.set_drawing(json{{"mode", "point"}});
    pill.set_drawing(c.status);
    EXPECT_EQ(pill.coach(), c.stored) << c.name;
    // Keys in ascending order, as the page receives them.
    EXPECT_EQ(pill.coach().dump(), c.stored.dump()) << c.name;
  }
}

} // namespace
