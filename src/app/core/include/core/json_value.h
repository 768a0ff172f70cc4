#pragma once
// A strict reading of a stored JSON file: the whole text must be one JSON value (nothing but
// white space after it), objects keep every member in order, duplicates included, so the
// readers of the app's records can refuse a key named twice.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace core::json {

struct Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

struct Value {
  // Whole numbers are kept as such: a negative one as int64, any other as uint64.
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string,
               std::shared_ptr<Array>, std::shared_ptr<Object>>
      data = nullptr;

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  const bool* boolean() const { return std::get_if<bool>(&data); }
  const std::string* string() const { return std::get_if<std::string>(&data); }
  const Array* array() const;
  const Object* object() const;
  // A whole number from 0 to `max`; none for anything else (a fraction included).
  std::optional<std::uint64_t> unsigned_number(std::uint64_t max) const;
};

// The value, or none with the reason in `error`.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

// A member of an object that must not be named twice: none when absent; `duplicate` set when
// it is named more than once.
const Value* find_once(const Object& object, std::string_view name, bool& duplicate);

// A JSON string literal as the app's writers put it: quotes, backslashes and control
// characters escaped, everything else as it is.
std::string quote(std::string_view text);

} // namespace core::json
