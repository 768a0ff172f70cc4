#include "reading.h"

#include <algorithm>
#include <set>

namespace cloud::reading {

using nlohmann::json;

json parse(std::string_view text) {
  // The keys seen in each open object; an object inside an array gets its own set.
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  auto value = json::parse(
      text,
      [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
          open.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
          open.pop_back();
        } else if (event == json::parse_event_t::key && !open.empty()) {
          repeated = !open.back().insert(parsed.get<std::string>()).second || repeated;
        }
        return true;
      },
      false);
  return repeated ? json(json::value_t::discarded) : value;
}

record_t::record_t(const json& value, std::initializer_list<const char*> names)
    : m_value(value), m_names(names), m_ok(value.is_object() || value.is_array()) {}

const json* record_t::find(const char* name) const {
  if (m_value.is_object()) {
    const auto it = m_value.find(name);
    return it == m_value.end() ? nullptr : &*it;
  }
  if (!m_value.is_array()) {
    return nullptr;
  }
  const auto at = std::find_if(m_names.begin(), m_names.end(),
                               [&](const char* known) { return std::string_view{known} == name; });
  const auto index = static_cast<std::size_t>(at - m_names.begin());
  return index < m_value.size() ? &m_value[index] : nullptr;
}

std::optional<std::string> text(const record_t& record, const char* name) {
  const auto* value = record.find(name);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::optional<bool> boolean(const record_t& record, const char* name) {
  const auto* value = record.find(name);
  if (value == nullptr || !value->is_boolean()) {
    return std::nullopt;
  }
  return value->get<bool>();
}

std::optional<std::uint64_t> unsigned_int(const json& value, std::uint64_t max) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number <= max ? std::optional{number} : std::nullopt;
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    const auto number = static_cast<std::uint64_t>(value.get<std::int64_t>());
    return number <= max ? std::optional{number} : std::nullopt;
  }
  return std::nullopt;
}

} // namespace cloud::reading
