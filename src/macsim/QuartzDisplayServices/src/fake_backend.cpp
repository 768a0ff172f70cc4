#include <QuartzDisplayServices/macsim_display_backend.h>

#include <algorithm>

namespace macsim::display {

void fake_backend_t::addDisplay(display_t display) {
  std::lock_guard lock{m_mutex};
  m_displays.push_back(std::move(display));
}

void fake_backend_t::removeDisplay(std::uint32_t id) {
  std::lock_guard lock{m_mutex};
  std::erase_if(m_displays, [id](const display_t& display) { return display.id == id; });
  m_wake_at.erase(id);
}

void fake_backend_t::updateDisplay(std::uint32_t id,
                                   const std::function<void(display_t&)>& change) {
  std::lock_guard lock{m_mutex};
  if (auto* display = find(id)) {
    change(*display);
  }
}

std::optional<fake_backend_t::display_t> fake_backend_t::display(std::uint32_t id) const {
  std::lock_guard lock{m_mutex};
  for (const auto& display : m_displays) {
    if (display.id == id) {
      return display;
    }
  }
  return std::nullopt;
}

void fake_backend_t::addRegistryEntry(registry_entry_t entry) {
  std::lock_guard lock{m_mutex};
  m_registry.push_back(std::move(entry));
}

void fake_backend_t::clearRegistry() {
  std::lock_guard lock{m_mutex};
  m_registry.clear();
}

void fake_backend_t::failDisplayLists(std::int32_t error) {
  std::lock_guard lock{m_mutex};
  m_list_error = error;
}

void fake_backend_t::failRegistry(bool fail) {
  std::lock_guard lock{m_mutex};
  m_registry_fails = fail;
}

void fake_backend_t::failAssertions(assertion_kind_e kind, std::int32_t error) {
  std::lock_guard lock{m_mutex};
  m_assertion_errors[kind] = error;
}

void fake_backend_t::failRelease(std::int32_t error) {
  std::lock_guard lock{m_mutex};
  m_release_error = error;
}

std::size_t fake_backend_t::setModeCalls() const {
  std::lock_guard lock{m_mutex};
  return m_set_mode_calls;
}

std::size_t fake_backend_t::assertionsCreated(assertion_kind_e kind) const {
  std::lock_guard lock{m_mutex};
  const auto it = m_assertions_created.find(kind);
  return it == m_assertions_created.end() ? 0 : it->second;
}

std::map<std::uint32_t, assertion_kind_e> fake_backend_t::liveAssertions() const {
  std::lock_guard lock{m_mutex};
  return m_live_assertions;
}

fake_backend_t::display_t* fake_backend_t::find(std::uint32_t id) {
  for (auto& display : m_displays) {
    if (display.id == id) {
      return &display;
    }
  }
  return nullptr;
}

void fake_backend_t::applyWakes() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = m_wake_at.begin(); it != m_wake_at.end();) {
    if (it->second <= now) {
      if (auto* display = find(it->first)) {
        display->active = true;
      }
      it = m_wake_at.erase(it);
    } else {
      ++it;
    }
  }
}

std::int32_t fake_backend_t::displayList(bool online, std::vector<std::uint32_t>& out) {
  std::lock_guard lock{m_mutex};
  out.clear();
  if (m_list_error != cg_success) {
    return m_list_error;
  }
  applyWakes();
  for (const auto& display : m_displays) {
    if (display.online && (online || display.active)) {
      out.push_back(display.id);
    }
  }
  return cg_success;
}

std::optional<display_info_t> fake_backend_t::info(std::uint32_t id) {
  std::lock_guard lock{m_mutex};
  applyWakes();
  const auto* display = find(id);
  if (display == nullptr) {
    return std::nullopt;
  }
  display_info_t info;
  info.online = display->online;
  info.active = display->online && display->active;
  info.main = display->main;
  info.builtin = display->builtin;
  info.mirrors = display->mirrors;
  info.x = display->x;
  info.y = display->y;
  info.vendor = display->vendor;
  info.model = display->model;
  info.serial = display->serial;
  info.unit = display->unit;
  if (info.active && display->current_mode) {
    for (const auto& mode : display->modes) {
      if (mode.id == *display->current_mode) {
        info.width = static_cast<double>(mode.width);
        info.height = static_cast<double>(mode.height);
        info.pixels_wide = mode.pixel_width;
      }
    }
  }
  return info;
}

std::optional<std::vector<display_mode_t>> fake_backend_t::modes(std::uint32_t id) {
  std::lock_guard lock{m_mutex};
  const auto* display = find(id);
  if (display == nullptr) {
    return std::nullopt;
  }
  return display->modes;
}

std::optional<display_mode_t> fake_backend_t::currentMode(std::uint32_t id) {
  std::lock_guard lock{m_mutex};
  applyWakes();
  const auto* display = find(id);
  if (display == nullptr || !display->online || !display->active || !display->current_mode) {
    return std::nullopt;
  }
  for (const auto& mode : display->modes) {
    if (mode.id == *display->current_mode) {
      return mode;
    }
  }
  return std::nullopt;
}

std::int32_t fake_backend_t::setMode(std::uint32_t id, std::uint32_t mode_id) {
  std::lock_guard lock{m_mutex};
  ++m_set_mode_calls;
  auto* display = find(id);
  if (display == nullptr || !display->online) {
    return cg_illegal_argument;
  }
  if (display->set_mode_error != cg_success) {
    return display->set_mode_error;
  }
  const bool listed =
      std::any_of(display->modes.begin(), display->modes.end(),
                  [mode_id](const display_mode_t& mode) { return mode.id == mode_id; });
  if (!listed) {
    return cg_illegal_argument;
  }
  if (!display->set_mode_ignored) {
    display->current_mode = display->set_mode_lands_on.value_or(mode_id);
  }
  return cg_success;
}

std::optional<std::vector<registry_entry_t>> fake_backend_t::registry() {
  std::lock_guard lock{m_mutex};
  if (m_registry_fails) {
    return std::nullopt;
  }
  return m_registry;
}

std::int32_t fake_backend_t::createAssertion(assertion_kind_e kind, std::uint32_t& id) {
  std::lock_guard lock{m_mutex};
  if (const auto it = m_assertion_errors.find(kind);
      it != m_assertion_errors.end() && it->second != io_success) {
    return it->second;
  }
  id = m_next_assertion++;
  m_live_assertions[id] = kind;
  ++m_assertions_created[kind];
  if (kind == assertion_kind_e::user_activity) {
    const auto now = std::chrono::steady_clock::now();
    for (const auto& display : m_displays) {
      if (!display.active && display.wakes_after_activity && !m_wake_at.contains(display.id)) {
        m_wake_at[display.id] = now + *display.wakes_after_activity;
      }
    }
  }
  return io_success;
}

std::int32_t fake_backend_t::releaseAssertion(std::uint32_t id) {
  std::lock_guard lock{m_mutex};
  if (m_release_error != io_success) {
    return m_release_error;
  }
  if (m_live_assertions.erase(id) == 0) {
    return io_not_found;
  }
  return io_success;
}

} // namespace macsim::display
