#include "pill/rule.h"

#include "internal.h"

#include <nlohmann/json.hpp>

namespace indicator {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

namespace {

using nlohmann::json;

bool text_is(const json& object, const char* key, std::string_view word) {
  if (!object.is_object()) {
    return false;
  }
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == word;
}

bool sharing(const json& view) {
  const json* engine = member(view, "engine");
  const json* hosting = member(view, "hosting");
  if (!engine || !text_is(*engine, "state", "ready") || !hosting) {
    return false;
  }
  const json* enabled = member(*hosting, "enabled");
  if (!enabled || !enabled->is_boolean() || !enabled->get<bool>()) {
    return false;
  }
  // Another app holding the engine, or no lease yet: this Mac does not share.
  const json* lease = member(*hosting, "lease");
  const json* state = lease ? member(*lease, "state") : nullptr;
  return !(state && state->is_string() && state->get_ref<const std::string&>() != "held");
}

} // namespace

std::string_view mode_word(Mode mode) {
  switch (mode) {
  case Mode::always:
    return "always";
  case Mode::watching:
    return "watching";
  case Mode::off:
    break;
  }
  return "off";
}

Mode effective_mode(const std::optional<std::string>& chosen, std::string_view hide_word) {
  if (chosen) {
    for (const Mode mode : {Mode::always, Mode::watching, Mode::off}) {
      if (*chosen == mode_word(mode)) {
        return mode;
      }
    }
  }
  return hide_word == "supported" || hide_word == "confirmed" ? Mode::watching : Mode::off;
}

Counts count_view(const json& view) {
  Counts counts;
  counts.sharing = sharing(view);
  if (const json* guests = member(view, "guests"); guests && guests->is_array()) {
    for (const auto& guest : *guests) {
      if (text_is(guest, "state", "pending")) {
        ++counts.waiting;
      } else if (text_is(guest, "state", "connected")) {
        ++counts.watching;
        const json* request = member(guest, "request");
        if (request && request->is_object()) {
          ++counts.waiting;
        }
        const json* coach = member(guest, "coach");
        const json* asks = coach ? member(*coach, "asks_draw") : nullptr;
        if (asks && asks->is_boolean() && asks->get<bool>() && !text_is(guest, "intent", "watch")) {
          ++counts.waiting;
        }
      }
    }
  }
  const json* hosting = member(view, "hosting");
  const json* recording = hosting ? member(*hosting, "recording") : nullptr;
  const json* requests = recording ? member(*recording, "clip_requests") : nullptr;
  if (requests && requests->is_array()) {
    counts.waiting += requests->size();
  }
  return counts;
}

Step decide(Mode mode, const Counts& counts) {
  switch (mode) {
  case Mode::off:
    return counts.sharing ? Step::hide : Step::close;
  case Mode::watching:
    if (!counts.sharing) {
      return Step::close;
    }
    return counts.watching + counts.waiting > 0 ? Step::want : Step::hide;
  case Mode::always:
    break;
  }
  return counts.sharing ? Step::want : Step::close;
}

} // namespace indicator
