#pragma once
// The reading rules of the cloud's replies: a document with a member given twice is refused
// while it is parsed, and a record may come as an object (members by name) or as an array
// (members by position, in the record's order).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cloud::reading {

// The document, or a discarded value when it is not JSON or repeats a member of one object.
nlohmann::json parse(std::string_view text);

// One record's members, by name from an object or by position from an array. A value of any
// other kind is unreadable (`ok()` false).
class record_t {
public:
  record_t(const nlohmann::json& value, std::initializer_list<const char*> names);
  bool ok() const { return m_ok; }
  // The member, or none when it is absent (an array too short counts as absent).
  const nlohmann::json* find(const char* name) const;

private:
  const nlohmann::json& m_value;
  std::vector<const char*> m_names;
  bool m_ok = false;
};

// The member as a required text; none when absent or of another type.
std::optional<std::string> text(const record_t& record, const char* name);
std::optional<bool> boolean(const record_t& record, const char* name);
// An unsigned integer no larger than `max`; fractions and negatives are not.
std::optional<std::uint64_t> unsigned_int(const nlohmann::json& value, std::uint64_t max);

} // namespace cloud::reading
