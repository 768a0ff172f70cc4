#include "json_fields.h"

#include "json_write.h"

#include <algorithm>

namespace link_proto::json {
namespace {

std::string json_text(std::string_view text)
{
  std::string out;
  append_string(out, text);
  return out;
}

std::string accepted(std::span<const std::string_view> codes)
{
  if (codes.size() == 1) {
    return json_text(codes[0]);
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    out += (i ? ", " : "") + json_text(codes[i]);
  }
  return out;
}

} // namespace

void fail_at(std::string_view source, std::string description, std::size_t offset)
{
  throw read_fault_t{std::move(description) + position_suffix(source, offset)};
}

std::string found_text(const node_t& node)
{
  switch (node.kind) {
  case node_e::null:
    return "null";
  case node_e::boolean:
    return node.boolean ? "true" : "false";
  case node_e::negative:
    return std::to_string(node.negative);
  case node_e::unsigned_int:
    return std::to_string(node.unsigned_int);
  case node_e::floating:
    return node.text;
  case node_e::string:
    return "a string";
  case node_e::array:
    return "an array";
  case node_e::object:
    return "an object";
  }
  return "a value";
}

fields_t::fields_t(std::string_view source, const document_t& doc, std::size_t node, std::string path,
                   std::initializer_list<std::string_view> known)
    : m_source(source), m_doc(doc), m_node(node), m_path(std::move(path)), m_names(known), m_found(known.size())
{
  const node_t& object = doc.nodes[node];
  if (object.kind != node_e::object) {
    fail_at(source,
            (m_path.empty() ? std::string("expected a JSON object")
                            : "member " + json_text(m_path) + ": expected an object") +
                ", found " + found_text(object),
            object.end);
  }
  for (const member_t& member : object.members) {
    const auto at = std::find(m_names.begin(), m_names.end(), member.name);
    if (at == m_names.end()) {
      continue; // names this type does not know are skipped, however often they come
    }
    auto& found = m_found[static_cast<std::size_t>(at - m_names.begin())];
    if (found) {
      fail_at(source, "duplicate member " + json_text(member_path(member.name)), member.key_end);
    }
    found = member.value;
  }
}

std::string fields_t::member_path(std::string_view name) const
{
  return m_path.empty() ? std::string(name) : m_path + "." + std::string(name);
}

std::optional<std::size_t> fields_t::value(std::string_view name) const
{
  const auto at = std::find(m_names.begin(), m_names.end(), name);
  return at == m_names.end() ? std::nullopt : m_found[static_cast<std::size_t>(at - m_names.begin())];
}

bool fields_t::has(std::string_view name) const
{
  return value(name).has_value();
}

const node_t& fields_t::required(std::string_view name) const
{
  const auto node = value(name);
  if (!node) {
    fail_at(m_source, "missing member " + json_text(member_path(name)), m_doc.nodes[m_node].end);
  }
  return m_doc.nodes[*node];
}

void fields_t::wrong(std::string_view name, const node_t& node, std::string_view expected) const
{
  fail_at(m_source,
          "member " + json_text(member_path(name)) + ": expected " + std::string(expected) + ", found " +
              found_text(node),
          node.end);
}

std::string fields_t::text(std::string_view name) const
{
  const node_t& node = required(name);
  if (node.kind != node_e::string) {
    wrong(name, node, "a string");
  }
  return node.text;
}

std::optional<std::string> fields_t::optional_text(std::string_view name) const
{
  if (!has(name)) {
    return std::nullopt;
  }
  return text(name);
}

std::uint64_t fields_t::unsigned_int(std::string_view name, std::uint64_t max) const
{
  const node_t& node = required(name);
  if (node.kind != node_e::unsigned_int || node.unsigned_int > max) {
    wrong(name, node, "an integer from 0 to " + std::to_string(max));
  }
  return node.unsigned_int;
}

std::optional<std::uint64_t> fields_t::unsigned_or_null(std::string_view name, std::uint64_t max) const
{
  const auto node = value(name);
  if (!node || m_doc.nodes[*node].kind == node_e::null) {
    return std::nullopt;
  }
  return unsigned_int(name, max);
}

std::size_t fields_t::one_of(std::string_view name, std::span<const std::string_view> codes) const
{
  const node_t& node = required(name);
  if (node.kind != node_e::string) {
    wrong(name, node, "a string");
  }
  const auto at = std::find(codes.begin(), codes.end(), node.text);
  if (at == codes.end()) {
    fail_at(m_source,
            "member " + json_text(member_path(name)) + ": unknown value " + json_text(node.text) + ", expected " +
                accepted(codes),
            node.end);
  }
  return static_cast<std::size_t>(at - codes.begin());
}

std::vector<std::size_t> fields_t::array(std::string_view name) const
{
  const node_t& node = required(name);
  if (node.kind != node_e::array) {
    wrong(name, node, "an array");
  }
  return node.items;
}

std::string element_text(std::string_view source, const document_t& doc, std::size_t node, const std::string& path)
{
  const node_t& element = doc.nodes[node];
  if (element.kind != node_e::string) {
    fail_at(source, "member " + json_text(path) + ": expected a string, found " + found_text(element), element.end);
  }
  return element.text;
}

} // namespace link_proto::json
