#pragma once
// Copies of a JSON record with one member set or removed: the reading cases build their
// broken replies from one good record this way.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace cloud_test {

inline nlohmann::json with(nlohmann::json value, const std::string& key, nlohmann::json member) {
  value[key] = std::move(member);
  return value;
}

inline nlohmann::json without(nlohmann::json value, const std::string& key) {
  value.erase(key);
  return value;
}

} // namespace cloud_test
