#pragma once
// How the desktop app reads the cloud's JSON messages into records. A message is parsed with
// every object checked for a member name given twice (at any depth); a record is then read
// from a JSON object by its member names, skipping the names it does not know, or from a JSON
// array by position in the record's field order. A missing required member, a too short or too
// long array, a value of the wrong kind and a text outside an enumeration are decoding errors.
//
// Record readers raise decode_fault_t; `decode` and `decode_value` catch it at their boundary
// and give the error value, so readers compose without checking at every step.

#include "link_proto/messages.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace link_proto::cloud {

struct decode_fault_t {
  std::string text; // what was wrong and, where known, where ("... at recent_friends[1].since")
};

// One JSON value and nothing after it but white space, with no object holding a member name
// twice; else the fault's description with its position in the text.
read_result_t<nlohmann::json> parse_json(std::string_view text);

[[noreturn]] void fail(std::string description, std::string_view path);
// "expected <expected>, found <the value as written, or its kind>".
[[noreturn]] void wrong_kind(const nlohmann::json& value, std::string_view expected, std::string_view path);

// "name" under `path`: "since" at the top, "friends[2].since" below.
std::string member_path(std::string_view path, std::string_view name);
std::string element_path(std::string_view path, std::size_t index);

// One value of a kind; the wrong kind is a fault naming `path`. Integers refuse negative and
// fractional numbers and those beyond `max`.
std::string read_text(const nlohmann::json& value, std::string_view path);
bool read_flag(const nlohmann::json& value, std::string_view path);
std::uint64_t read_unsigned(const nlohmann::json& value, std::string_view path, std::uint64_t max = UINT64_MAX);
// The index of the value's text in `codes`; any other text is a fault.
std::size_t read_one_of(const nlohmann::json& value, std::string_view path, std::span<const std::string_view> codes);

// The value read as T: texts, flags, unsigned integers, lists of them, optional values (null
// gives none) and records, which are types with `static T read(const nlohmann::json&,
// std::string_view path)`.
template <typename T> struct value_reader_t;

template <typename T> T read_value(const nlohmann::json& value, std::string_view path)
{
  return value_reader_t<T>::read(value, path);
}

template <> struct value_reader_t<std::string> {
  static std::string read(const nlohmann::json& value, std::string_view path) { return read_text(value, path); }
};
template <> struct value_reader_t<bool> {
  static bool read(const nlohmann::json& value, std::string_view path) { return read_flag(value, path); }
};
template <> struct value_reader_t<std::uint64_t> {
  static std::uint64_t read(const nlohmann::json& value, std::string_view path) { return read_unsigned(value, path); }
};
template <> struct value_reader_t<std::uint32_t> {
  static std::uint32_t read(const nlohmann::json& value, std::string_view path)
  {
    return static_cast<std::uint32_t>(read_unsigned(value, path, UINT32_MAX));
  }
};
template <> struct value_reader_t<std::uint16_t> {
  static std::uint16_t read(const nlohmann::json& value, std::string_view path)
  {
    return static_cast<std::uint16_t>(read_unsigned(value, path, UINT16_MAX));
  }
};
// Passed on as it came (a generic value the app keeps or shows).
template <> struct value_reader_t<nlohmann::json> {
  static nlohmann::json read(const nlohmann::json& value, std::string_view) { return value; }
};
template <typename T> struct value_reader_t<std::optional<T>> {
  static std::optional<T> read(const nlohmann::json& value, std::string_view path)
  {
    if (value.is_null()) {
      return std::nullopt;
    }
    return read_value<T>(value, path);
  }
};
template <typename T> struct value_reader_t<std::vector<T>> {
  static std::vector<T> read(const nlohmann::json& value, std::string_view path)
  {
    if (!value.is_array()) {
      wrong_kind(value, "an array", path);
    }
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      out.push_back(read_value<T>(value[i], element_path(path, i)));
    }
    return out;
  }
};
template <typename T> struct value_reader_t {
  static T read(const nlohmann::json& value, std::string_view path) { return T::read(value, path); }
};

// One record's members: an object by name (unknown names skipped), or an array by position in
// the order of `fields`. An array longer than the record is a fault; a shorter one lacks the
// members past its end, which is a fault for those that are required.
class record_t {
public:
  record_t(const nlohmann::json& value, std::string_view path, std::initializer_list<std::string_view> fields);

  // The member's value; nullptr when it is absent (a null is present).
  const nlohmann::json* find(std::string_view name) const;
  // Required: absent is a fault.
  const nlohmann::json& at(std::string_view name) const;
  std::string path(std::string_view name) const { return member_path(m_path, name); }

  // A required member.
  template <typename T> T get(std::string_view name) const { return read_value<T>(at(name), path(name)); }
  // Absent gives `absent`; a present member (null too) must read as T.
  template <typename T> T get_or(std::string_view name, T absent) const
  {
    const nlohmann::json* value = find(name);
    return value == nullptr ? std::move(absent) : read_value<T>(*value, path(name));
  }
  // Absent or null give none.
  template <typename T> std::optional<T> optional(std::string_view name) const
  {
    const nlohmann::json* value = find(name);
    if (value == nullptr || value->is_null()) {
      return std::nullopt;
    }
    return read_value<T>(*value, path(name));
  }
  std::size_t one_of(std::string_view name, std::span<const std::string_view> codes) const
  {
    return read_one_of(at(name), path(name), codes);
  }

private:
  std::size_t index_of(std::string_view name) const;

  const nlohmann::json& m_value;
  std::string m_path;
  std::vector<std::string_view> m_fields;
};

// The message `text` read with `read` (a function of the parsed value and its path, "" at the
// top); never throws.
template <typename T, typename F> read_result_t<T> decode(std::string_view text, F&& read)
{
  auto parsed = parse_json(text);
  if (!parsed.ok()) {
    return {parsed.error()};
  }
  try {
    return {std::forward<F>(read)(parsed.get(), std::string_view{})};
  } catch (const decode_fault_t& fault) {
    return {read_error_t{fault.text}};
  }
}

// The same for a value parsed before (with parse_json, so repeated names were refused).
template <typename T, typename F> read_result_t<T> decode_value(const nlohmann::json& value, F&& read)
{
  try {
    return {std::forward<F>(read)(value, std::string_view{})};
  } catch (const decode_fault_t& fault) {
    return {read_error_t{fault.text}};
  }
}

// The message read as T (see read_value).
template <typename T> read_result_t<T> decode(std::string_view text)
{
  return decode<T>(text, &read_value<T>);
}
template <typename T> read_result_t<T> decode_value(const nlohmann::json& value)
{
  return decode_value<T>(value, &read_value<T>);
}

} // namespace link_proto::cloud
