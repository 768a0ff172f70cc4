#include "indicator/indicator.h"

#include <nlohmann/json.hpp>

namespace indicator {

using nlohmann::json;

Indicator::Indicator() = default;
Indicator::~Indicator() = default;

Layout Indicator::layout() const {
  std::lock_guard lock(m_layout_mutex);
  return m_layout;
}

void Indicator::set_layout(Layout layout) {
  std::lock_guard lock(m_layout_mutex);
  m_layout = layout;
}

json Indicator::coach() const {
  std::lock_guard lock(m_coach_mutex);
  return json::parse(m_coach);
}

void Indicator::clear_coach() {
  std::lock_guard lock(m_coach_mutex);
  m_coach = "null";
}

bool Indicator::replace_view(const json& view) {
  return replace_view(view, {});
}

bool Indicator::replace_view(const json& view,
                             const std::function<void(const std::string&)>& deliver) {
  auto text = view.dump();
  std::lock_guard lock(m_view_mutex);
  if (m_last_view != "null" && m_last_view == text) {
    return false;
  }
  m_last_view = std::move(text);
  if (deliver) {
    deliver(m_last_view);
  }
  return true;
}

void Indicator::forget_view() {
  std::lock_guard lock(m_view_mutex);
  m_last_view = "null";
}

std::optional<Recording> Indicator::recording() const {
  std::lock_guard lock(m_recording_mutex);
  return m_recording;
}

void Indicator::set_recording(Recording recording) {
  std::lock_guard lock(m_recording_mutex);
  m_recording = std::move(recording);
}

HideState Indicator::hide() const {
  std::lock_guard lock(m_hide_mutex);
  return m_hide;
}

void Indicator::set_hide(HideState state) {
  std::lock_guard lock(m_hide_mutex);
  m_hide = std::move(state);
}

std::uint64_t Indicator::hide_round() const {
  std::lock_guard lock(m_hide_mutex);
  return m_hide_round;
}

void Indicator::reset_hide() {
  std::lock_guard lock(m_hide_mutex);
  m_hide = {};
  ++m_hide_round;
}

bool Indicator::set_hide_in(std::uint64_t round, HideState state) {
  std::lock_guard lock(m_hide_mutex);
  if (round != m_hide_round) {
    return false;
  }
  m_hide = std::move(state);
  return true;
}

std::vector<std::string> Indicator::displays() const {
  std::lock_guard lock(m_displays_mutex);
  return m_displays;
}

void Indicator::set_displays(std::vector<std::string> names) {
  std::lock_guard lock(m_displays_mutex);
  m_displays = std::move(names);
}

std::optional<std::string> Indicator::excluded_for() const {
  std::lock_guard lock(m_excluded_mutex);
  return m_excluded_for;
}

void Indicator::set_excluded_for(std::optional<std::string> instance_id) {
  std::lock_guard lock(m_excluded_mutex);
  m_excluded_for = std::move(instance_id);
}

} // namespace indicator
