#include "link_proto/cloud_reading.h"

#include "json_document.h"

#include <algorithm>

namespace link_proto::cloud {
namespace {

namespace flat = link_proto::json;
using nlohmann::json;

// The flat document as a value. Children always come after their parent in the table, so
// building from the last node back finds every child finished, without recursion.
read_result_t<json> to_value(std::string_view text, flat::document_t& doc)
{
  std::vector<json> values(doc.nodes.size());
  for (std::size_t i = doc.nodes.size(); i-- > 0;) {
    flat::node_t& node = doc.nodes[i];
    json& out = values[i];
    switch (node.kind) {
    case flat::node_e::null:
      break;
    case flat::node_e::boolean:
      out = node.boolean;
      break;
    case flat::node_e::negative:
      out = node.negative;
      break;
    case flat::node_e::unsigned_int:
      out = node.unsigned_int;
      break;
    case flat::node_e::floating:
      out = node.floating;
      break;
    case flat::node_e::string:
      out = std::move(node.text);
      break;
    case flat::node_e::array:
      out = json::array();
      for (const std::size_t item : node.items) {
        out.push_back(std::move(values[item]));
      }
      break;
    case flat::node_e::object:
      out = json::object();
      for (auto& member : node.members) {
        auto [at, added] = out.emplace(std::move(member.name), std::move(values[member.value]));
        if (!added) {
          return {read_error_t{"duplicate field `" + at.key() + "`" + flat::position_suffix(text, member.key_end)}};
        }
      }
      break;
    }
  }
  return {std::move(values.front())};
}

// What a fault says it found: a scalar as written, else its kind.
std::string kind_of(const nlohmann::json& value)
{
  if (value.is_string()) {
    return "a string";
  }
  if (value.is_array()) {
    return "an array";
  }
  if (value.is_object()) {
    return "an object";
  }
  return value.dump();
}

} // namespace

read_result_t<nlohmann::json> parse_json(std::string_view text)
{
  auto doc = flat::read_document(text);
  if (auto* error = std::get_if<std::string>(&doc)) {
    return {read_error_t{std::move(*error)}};
  }
  return to_value(text, std::get<flat::document_t>(doc));
}

void fail(std::string description, std::string_view path)
{
  if (!path.empty()) {
    description += " at ";
    description += path;
  }
  throw decode_fault_t{std::move(description)};
}

void wrong_kind(const nlohmann::json& value, std::string_view expected, std::string_view path)
{
  fail("expected " + std::string(expected) + ", found " + kind_of(value), path);
}

std::string member_path(std::string_view path, std::string_view name)
{
  std::string out(path);
  if (!out.empty()) {
    out += '.';
  }
  out += name;
  return out;
}

std::string element_path(std::string_view path, std::size_t index)
{
  return std::string(path) + "[" + std::to_string(index) + "]";
}

std::string read_text(const nlohmann::json& value, std::string_view path)
{
  if (!value.is_string()) {
    wrong_kind(value, "a string", path);
  }
  return value.get<std::string>();
}

bool read_flag(const nlohmann::json& value, std::string_view path)
{
  if (!value.is_boolean()) {
    wrong_kind(value, "true or false", path);
  }
  return value.get<bool>();
}

std::uint64_t read_unsigned(const nlohmann::json& value, std::string_view path, std::uint64_t max)
{
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    number = static_cast<std::uint64_t>(value.get<std::int64_t>()); // "-0"
  } else {
    wrong_kind(value, "a non-negative whole number", path);
  }
  if (number > max) {
    fail("expected a number up to " + std::to_string(max) + ", found " + std::to_string(number), path);
  }
  return number;
}

std::size_t read_one_of(const nlohmann::json& value, std::string_view path, std::span<const std::string_view> codes)
{
  const std::string text = read_text(value, path);
  const auto it = std::find(codes.begin(), codes.end(), text);
  if (it == codes.end()) {
    fail("unknown variant `" + text + "`", path);
  }
  return static_cast<std::size_t>(it - codes.begin());
}

record_t::record_t(const nlohmann::json& value, std::string_view path, std::initializer_list<std::string_view> fields)
    : m_value(value), m_path(path), m_fields(fields)
{
  if (value.is_array()) {
    if (value.size() > m_fields.size()) {
      fail("invalid length " + std::to_string(value.size()) + ", expected at most " + std::to_string(m_fields.size()) +
               " elements",
           m_path);
    }
  } else if (!value.is_object()) {
    wrong_kind(value, "an object or an array", m_path);
  }
}

std::size_t record_t::index_of(std::string_view name) const
{
  const auto it = std::find(m_fields.begin(), m_fields.end(), name);
  if (it == m_fields.end()) {
    // A reader asking for a member its record does not list: a fault of the reader itself.
    fail("the record has no field `" + std::string(name) + "`", m_path);
  }
  return static_cast<std::size_t>(it - m_fields.begin());
}

const nlohmann::json* record_t::find(std::string_view name) const
{
  const std::size_t index = index_of(name);
  if (m_value.is_array()) {
    return index < m_value.size() ? &m_value[index] : nullptr;
  }
  const auto it = m_value.find(name);
  return it == m_value.end() ? nullptr : &*it;
}

const nlohmann::json& record_t::at(std::string_view name) const
{
  const nlohmann::json* value = find(name);
  if (value == nullptr) {
    if (m_value.is_array()) {
      fail("invalid length " + std::to_string(m_value.size()) + ", missing field `" + std::string(name) + "`", m_path);
    }
    fail("missing field `" + std::string(name) + "`", m_path);
  }
  return *value;
}

} // namespace link_proto::cloud
