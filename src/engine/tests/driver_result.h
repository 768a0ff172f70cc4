#pragma once
// What a page driver reports on its output: the JSON object after "RESULT " on its line.

#include <string>

#include <nlohmann/json.hpp>

namespace test {

// A discarded value (no object) when no line carries it or it does not parse.
inline nlohmann::json driver_result(const std::string& output) {
  const auto at = output.find("RESULT ");
  if (at == std::string::npos) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return nlohmann::json::parse(output.substr(at + 7, output.find('\n', at) - at - 7), nullptr,
                               false);
}

} // namespace test
