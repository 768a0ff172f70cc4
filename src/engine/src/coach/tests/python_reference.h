#pragma once
// The coach codec tests' independent reference: a python3 script of this folder packs the
// same records with struct and prints one line of hex each.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace coach_test {

// The script's output lines for the records; a failed run is a test failure.
std::vector<std::string> python_reference(std::string_view script, const nlohmann::json& records);

} // namespace coach_test
