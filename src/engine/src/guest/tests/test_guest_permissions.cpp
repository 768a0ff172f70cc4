// Guest roles and rights: names, presets, input masks, levels, raises and the JSON form.
#include <gtest/gtest.h>

#include "guest/guest_permissions.h"

namespace {

using namespace guest_session;
using nlohmann::json;

constexpr permissions_t gp_kb{.gamepad = true, .keyboard = true};

TEST(guest_permissions, names_and_roles) {
  EXPECT_EQ(to_string(role_e::keyboard_mouse), "keyboard_mouse");
  EXPECT_EQ(to_string(state_e::pending), "pending");
  EXPECT_EQ(to_string(state_e::admitted), "admitted");
  EXPECT_EQ(to_string(request_answer_e::expired), "expired");
  const std::pair<end_reason_e, std::string_view> ends[] = {
      {end_reason_e::left, "left"},
      {end_reason_e::denied, "denied"},
      {end_reason_e::kicked, "kicked"},
      {end_reason_e::expired, "expired"},
      {end_reason_e::ended, "ended"},
      {end_reason_e::disconnected, "disconnected"},
      {end_reason_e::not_hosting, "not_hosting"},
      {end_reason_e::idle, "idle"},
      {static_cast<end_reason_e>(8), "ended"},
      {static_cast<end_reason_e>(-1), "ended"},
  };
  for (const auto& [reason, text] : ends) {
    EXPECT_EQ(to_string(reason), text) << static_cast<int>(reason);
  }
  EXPECT_EQ(to_string(activity_e::controller), "controller");

  EXPECT_EQ(role_from_string("watch"), role_e::watch);
  EXPECT_EQ(role_from_string("controller"), role_e::controller);
  EXPECT_EQ(role_from_string("keyboard_mouse"), role_e::keyboard_mouse);
  for (const auto* text : {"Watch", " watch", "watch ", "", "custom", "keyboard-mouse"}) {
    EXPECT_FALSE(role_from_string(text)) << '"' << text << '"';
  }
}

TEST(guest_permissions, masks) {
  struct case_t {
    const char* name;
    permissions_t rights;
    int mask;
  } const cases[] = {
      {"nothing", {}, 0},
      {"keyboard as controller replaces keyboard",
       {.keyboard = true, .keyboard_as_controller = true},
       0x20},
      {"keyboard_mouse preset", preset(role_e::keyboard_mouse), 0x1C},
      {"controller preset", preset(role_e::controller), 0x24},
      {"keyboard alone", {.keyboard = true}, 0x08},
      {"mouse alone", {.mouse = true}, 0x10},
      {"point_draw is no input", {.point_draw = true}, 0},
      {"everything", {true, true, true, true, true}, 0x34},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permissions_mask(c.rights), c.mask) << c.name;
  }
  EXPECT_EQ(role_mask(role_e::watch), 0);
  EXPECT_EQ(role_mask(role_e::controller), 0x24);
  EXPECT_EQ(role_mask(role_e::keyboard_mouse), 0x1C);

  EXPECT_EQ(self_off_mask({}), 0);
  EXPECT_EQ(self_off_mask({.gamepad = true}), 0x24);
  EXPECT_EQ(self_off_mask({.keyboard_mouse = true}), 0x18);
  EXPECT_EQ(self_off_mask({.gamepad = true, .keyboard_mouse = true}), 0x3C);
}

TEST(guest_permissions, presets_levels_and_self_off) {
  EXPECT_EQ(preset(role_e::watch), permissions_t{});
  EXPECT_EQ(preset(role_e::controller),
            (permissions_t{.gamepad = true, .keyboard_as_controller = true}));
  EXPECT_EQ(preset(role_e::keyboard_mouse),
            (permissions_t{.gamepad = true, .keyboard = true, .mouse = true}));

  struct case_t {
    const char* name;
    permissions_t rights;
    std::optional<role_e> preset;
    std::string_view preset_name;
    role_e level;
  } const cases[] = {
      {"nothing", {}, role_e::watch, "watch", role_e::watch},
      {"point_draw only", {.point_draw = true}, role_e::watch, "watch", role_e::watch},
      {"gamepad and keyboard", gp_kb, std::nullopt, "custom", role_e::keyboard_mouse},
      {"keyboard as controller",
       {.keyboard_as_controller = true},
       std::nullopt,
       "custom",
       role_e::controller},
      {"keyboard", {.keyboard = true}, std::nullopt, "custom", role_e::keyboard_mouse},
      {"keyboard with keyboard as controller",
       {.keyboard = true, .keyboard_as_controller = true},
       std::nullopt,
       "custom",
       role_e::controller},
      {"gamepad", {.gamepad = true}, std::nullopt, "custom", role_e::controller},
      {"mouse", {.mouse = true}, std::nullopt, "custom", role_e::keyboard_mouse},
      {"controller with drawing",
       {.gamepad = true, .keyboard_as_controller = true, .point_draw = true},
       role_e::controller,
       "controller",
       role_e::controller},
      {"keyboard_mouse", preset(role_e::keyboard_mouse), role_e::keyboard_mouse, "keyboard_mouse",
       role_e::keyboard_mouse},
      {"all four", {true, true, true, true, false}, std::nullopt, "custom", role_e::keyboard_mouse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preset_of(c.rights), c.preset) << c.name;
    EXPECT_EQ(preset_name(c.rights), c.preset_name) << c.name;
    EXPECT_EQ(level_of(c.rights), c.level) << c.name;
  }

  const permissions_t all{true, true, true, true, true};
  EXPECT_EQ(without(all, {}), all);
  EXPECT_EQ(without(all, {.gamepad = true}),
            (permissions_t{.keyboard = true, .mouse = true, .point_draw = true}));
  EXPECT_EQ(without(all, {.keyboard_mouse = true}),
            (permissions_t{.gamepad = true, .keyboard_as_controller = true, .point_draw = true}));
  EXPECT_EQ(without(all, {true, true}), permissions_t{.point_draw = true});

  EXPECT_EQ(with_input({.point_draw = true}, preset(role_e::controller)),
            (permissions_t{.gamepad = true, .keyboard_as_controller = true, .point_draw = true}));
  EXPECT_EQ(with_input({}, all), (permissions_t{true, true, true, true, false}));
}

TEST(guest_permissions, raises) {
  using enum role_e;
  struct case_t {
    role_e from, to;
    bool raise;
  } const cases[] = {
      {watch, controller, true},
      {watch, keyboard_mouse, true},
      {controller, keyboard_mouse, true},
      {watch, watch, false},
      {controller, watch, false},
      {controller, controller, false},
      {keyboard_mouse, watch, false},
      {keyboard_mouse, controller, false},
      {keyboard_mouse, keyboard_mouse, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_raise(c.from, c.to), c.raise) << to_string(c.from) << " -> " << to_string(c.to);
  }
}

TEST(guest_permissions, json_form) {
  const auto j = permissions_json({.gamepad = true, .point_draw = true});
  EXPECT_EQ(j.dump(),
            R"({"gamepad":true,"keyboard":false,"mouse":false,)"
            R"("keyboard_as_controller":false,"point_draw":true,"point":true,"draw":true})");
  EXPECT_EQ(permissions_json({}).size(), 7u);
  EXPECT_EQ(permissions_json({}).dump(),
            R"({"gamepad":false,"keyboard":false,"mouse":false,)"
            R"("keyboard_as_controller":false,"point_draw":false,"point":false,"draw":false})");

  const permissions_t defaults{.mouse = true, .point_draw = true};
  struct case_t {
    const char* name;
    json input;
    std::optional<permissions_t> result;
  } const cases[] = {
      {"not an object", json::array({true}), std::nullopt},
      {"a string", json("gamepad"), std::nullopt},
      {"null", json(nullptr), std::nullopt},
      {"empty object gives the defaults", json::object(), defaults},
      {"number is not a boolean", {{"gamepad", 1}}, std::nullopt},
      {"string is not a boolean", {{"keyboard", "true"}}, std::nullopt},
      {"null is not a boolean", {{"keyboard_as_controller", nullptr}}, std::nullopt},
      {"bad point", {{"point", 1}, {"draw", true}}, std::nullopt},
      {"bad draw", {{"draw", "yes"}}, std::nullopt},
      {"bad point_draw", {{"point_draw", 0}}, std::nullopt},
      {"bad point beside a good point_draw", {{"point_draw", true}, {"point", 1}}, std::nullopt},
      {"keys replace the defaults",
       {{"gamepad", true}, {"mouse", false}, {"keyboard", true}, {"keyboard_as_controller", true}},
       permissions_t{true, true, false, true, true}},
      {"point and draw",
       {{"point", true}, {"draw", true}},
       permissions_t{.mouse = true, .point_draw = true}},
      {"draw alone clears it", {{"draw", true}}, permissions_t{.mouse = true}},
      {"point alone clears it", {{"point", true}}, permissions_t{.mouse = true}},
      {"point_draw wins",
       {{"point_draw", false}, {"point", true}, {"draw", true}},
       permissions_t{.mouse = true}},
      {"other keys are ignored",
       {{"colour", 3}, {"gamepad", true}},
       permissions_t{.gamepad = true, .mouse = true, .point_draw = true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permissions_from_json(c.input, defaults), c.result) << c.name;
  }
  // The JSON form reads back to the same rights, over any defaults.
  const permissions_t all{true, true, true, true, true};
  for (const auto& p : {permissions_t{}, all, gp_kb, permissions_t{.point_draw = true}}) {
    EXPECT_EQ(permissions_from_json(permissions_json(p), all), p);
    EXPECT_EQ(permissions_from_json(permissions_json(p), {}), p);
  }
}

} // namespace
