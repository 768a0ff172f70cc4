#pragma once
// Reading the members of one object of a message by the names its type knows. A known name given
// twice, a missing required member or a value of the wrong kind raises read_fault_t, which the
// message readers turn into their error value at their boundary.

#include "json_document.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace link_proto::json {

struct read_fault_t {
  std::string text; // the description and, where known, its position
};

inline constexpr std::uint64_t U16_MAX = 0xFFFF;
inline constexpr std::uint64_t U32_MAX = 0xFFFFFFFF;
inline constexpr std::uint64_t U64_MAX = 0xFFFFFFFFFFFFFFFF;

class fields_t {
public:
  // `path` names the object in faults ("" for the message itself, "endpoints[2]" for an entry).
  fields_t(std::string_view source, const document_t& doc, std::size_t node, std::string path,
           std::initializer_list<std::string_view> known);

  bool has(std::string_view name) const;
  // The member's node, or nothing when it is absent; a null counts as present.
  std::optional<std::size_t> value(std::string_view name) const;

  std::string text(std::string_view name) const;
  std::optional<std::string> optional_text(std::string_view name) const; // absent: nothing; null fails
  std::uint64_t unsigned_int(std::string_view name, std::uint64_t max) const;
  // Absent or null: nothing.
  std::optional<std::uint64_t> unsigned_or_null(std::string_view name, std::uint64_t max) const;
  // The index of the member's text among `codes`.
  std::size_t one_of(std::string_view name, std::span<const std::string_view> codes) const;
  // The array's element nodes, with the member's path for naming them.
  std::vector<std::size_t> array(std::string_view name) const;
  std::string member_path(std::string_view name) const;

private:
  const node_t& required(std::string_view name) const;
  [[noreturn]] void wrong(std::string_view name, const node_t& node, std::string_view expected) const;

  std::string_view m_source;
  const document_t& m_doc;
  std::size_t m_node;
  std::string m_path;
  std::vector<std::string_view> m_names;
  std::vector<std::optional<std::size_t>> m_found;
};

// Raises the fault with the position of `offset` appended.
[[noreturn]] void fail_at(std::string_view source, std::string description, std::size_t offset);

// What a fault says it found: "null", "a string", "an array", the number as written, ...
std::string found_text(const node_t& node);

// The text of a string node of an array; a wrong kind fails naming `path`.
std::string element_text(std::string_view source, const document_t& doc, std::size_t node, const std::string& path);

} // namespace link_proto::json
