// The refresh rule as a table: the effective mode, and what sharing, watching and waiting
// counted from the pill's view make of the window.

#include "pill/rule.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using indicator::Counts;
using indicator::Mode;
using indicator::Step;
using nlohmann::json;

json view(const char* engine_state, bool enabled, json lease, json guests, json clip_requests) {
  json recording = nullptr;
  if (!clip_requests.is_null()) {
    recording = {
        {"clip_requests", clip_requests}, {"held_ms", 0}, {"own", false}, {"rewind", true}};
  }
  return {
      {"engine", {{"platform", nullptr}, {"state", engine_state}}},
      {"guests", std::move(guests)},
      {"hosting", {{"enabled", enabled}, {"lease", std::move(lease)}, {"recording", recording}}}};
}

const json held = {{"state", "held"}};
const json connected = {{"state", "connected"}, {"intent", "play"}, {"request", nullptr}};
const json pending = {{"state", "pending"}};

TEST(PillRule, CountsFromTheView) {
  const json asks_draw = {{"state", "connected"}, {"coach", {{"asks_draw", true}}}};
  const json watcher_asks = {
      {"state", "connected"}, {"intent", "watch"}, {"coach", {{"asks_draw", true}}}};
  const json asks_rights = {{"state", "connected"}, {"request", {{"since", 5}}}};
  struct Case {
    const char* name;
    json view;
    Counts counts;
  };
  const Case cases[] = {
      {"nobody", view("ready", true, held, json::array(), nullptr), {true, 0, 0}},
      {"one connected", view("ready", true, held, {connected}, nullptr), {true, 1, 0}},
      {"one pending", view("ready", true, held, {pending}, nullptr), {true, 0, 1}},
      {"asking to draw", view("ready", true, held, {asks_draw}, nullptr), {true, 1, 1}},
      {"a watcher asking to draw",
       view("ready", true, held, {watcher_asks}, nullptr),
       {true, 1, 0}},
      {"asking for rights", view("ready", true, held, {asks_rights}, nullptr), {true, 1, 1}},
      {"one clip request",
       view("ready", true, held, json::array(), {{{"name", "Ada"}}}),
       {true, 0, 1}},
      {"all of them",
       view("ready", true, held, {pending, asks_rights, connected},
            {{{"name", "Ada"}}, {{"name", "Bo"}}}),
       {true, 2, 4}},
      {"lease taken",
       view("ready", true, {{"state", "taken"}}, {connected}, nullptr),
       {false, 1, 0}},
      {"lease waiting",
       view("ready", true, {{"state", "waiting"}}, json::array(), nullptr),
       {false, 0, 0}},
      {"no lease state", view("ready", true, nullptr, json::array(), nullptr), {true, 0, 0}},
      {"hosting off", view("ready", false, held, {connected}, nullptr), {false, 1, 0}},
      {"engine not ready", view("not_running", true, held, json::array(), nullptr), {false, 0, 0}},
      {"not a view", json("ready"), {false, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(indicator::count_view(c.view), c.counts) << c.name;
  }
}

TEST(PillRule, ModesDecideTheWindow) {
  struct Case {
    Mode mode;
    Counts counts;
    Step step;
  };
  const Case cases[] = {
      {Mode::off, {true, 3, 1}, Step::hide},      {Mode::off, {false, 3, 1}, Step::close},
      {Mode::watching, {true, 0, 0}, Step::hide}, {Mode::watching, {true, 1, 0}, Step::want},
      {Mode::watching, {true, 0, 1}, Step::want}, {Mode::watching, {false, 2, 2}, Step::close},
      {Mode::always, {true, 0, 0}, Step::want},   {Mode::always, {false, 1, 0}, Step::close},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(indicator::decide(c.mode, c.counts), c.step)
        << indicator::mode_word(c.mode) << " sharing " << c.counts.sharing << " watching "
        << c.counts.watching << " waiting " << c.counts.waiting;
  }
}

TEST(PillRule, TheEffectiveModeFollowsTheHideWordUnlessChosen) {
  struct Case {
    std::optional<std::string> chosen;
    const char* hide;
    Mode mode;
  };
  const Case cases[] = {
      {std::nullopt, "supported", Mode::watching}, {std::nullopt, "confirmed", Mode::watching},
      {std::nullopt, "failed", Mode::off},         {std::nullopt, "unsupported", Mode::off},
      {"always", "unsupported", Mode::always},     {"off", "confirmed", Mode::off},
      {"watching", "failed", Mode::watching},      {"sometimes", "supported", Mode::watching},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(indicator::effective_mode(c.chosen, c.hide), c.mode)
        << c.chosen.value_or("none") << " " << c.hide;
  }
}

} // namespace
