#include "json_document.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

namespace link_proto::json {
namespace {

// Feeds the reader byte by byte and remembers how far it has read, so faults found by the
// message readers get a position too.
class counting_iterator_t {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  counting_iterator_t(const char* at, const char* begin, std::size_t* read) : m_at(at), m_begin(begin), m_read(read) {}
  reference operator*() const { return *m_at; }
  counting_iterator_t& operator++()
  {
    ++m_at;
    *m_read = static_cast<std::size_t>(m_at - m_begin);
    return *this;
  }
  counting_iterator_t operator++(int)
  {
    auto before = *this;
    ++*this;
    return before;
  }
  bool operator==(const counting_iterator_t& other) const { return m_at == other.m_at; }

private:
  const char* m_at;
  const char* m_begin;
  std::size_t* m_read;
};

bool number_byte(char c)
{
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

class builder_t {
public:
  builder_t(std::string_view text, document_t& doc) : m_text(text), m_doc(doc) {}

  counting_iterator_t begin() { return {m_text.data(), m_text.data(), &m_read}; }
  counting_iterator_t end() { return {m_text.data() + m_text.size(), m_text.data(), &m_read}; }
  const std::string& error() const { return m_error; }

  bool null() { return add({}, m_read); }
  bool boolean(bool value)
  {
    node_t node;
    node.kind = node_e::boolean;
    node.boolean = value;
    return add(std::move(node), m_read);
  }
  bool number_integer(std::int64_t value)
  {
    node_t node;
    node.kind = node_e::negative;
    node.negative = value;
    return add(std::move(node), number_end());
  }
  bool number_unsigned(std::uint64_t value)
  {
    node_t node;
    node.kind = node_e::unsigned_int;
    node.unsigned_int = value;
    return add(std::move(node), number_end());
  }
  bool number_float(double value, const std::string& written)
  {
    node_t node;
    node.kind = node_e::floating;
    node.floating = value;
    node.text = written;
    return add(std::move(node), number_end());
  }
  bool string(std::string& value)
  {
    node_t node;
    node.kind = node_e::string;
    node.text = std::move(value);
    return add(std::move(node), m_read);
  }
  bool binary(nlohmann::json::binary_t&) { return false; } // never produced by JSON text
  bool start_object(std::size_t)
  {
    node_t node;
    node.kind = node_e::object;
    return open(std::move(node));
  }
  bool key(std::string& name)
  {
    m_key = std::move(name);
    m_key_end = m_read;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t)
  {
    node_t node;
    node.kind = node_e::array;
    return open(std::move(node));
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& fault)
  {
    m_error = description(fault.what()) + position_suffix(m_text, position);
    return false;
  }

private:
  // The reader's text without its "[json.exception...]" tag and its own position, which is
  // given again in this library's form.
  static std::string description(std::string_view what)
  {
    if (what.starts_with("[json.exception.")) {
      if (const auto close = what.find("] "); close != std::string_view::npos) {
        what.remove_prefix(close + 2);
      }
    }
    if (what.starts_with("parse error")) {
      if (const auto colon = what.find(": "); colon != std::string_view::npos) {
        what.remove_prefix(colon + 2);
      }
    }
    return std::string(what);
  }

  // A number is known only once the byte after it was read; the position is that of its end.
  std::size_t number_end() const
  {
    std::size_t at = std::min(m_read, m_text.size());
    if (at > 0 && !number_byte(m_text[at - 1])) {
      --at;
    }
    return at;
  }

  bool add(node_t node, std::size_t end)
  {
    node.end = end;
    const std::size_t index = m_doc.nodes.size();
    m_doc.nodes.push_back(std::move(node));
    if (!m_open.empty()) {
      node_t& parent = m_doc.nodes[m_open.back()];
      if (parent.kind == node_e::array) {
        parent.items.push_back(index);
      } else {
        parent.members.push_back({std::move(m_key), m_key_end, index});
        m_key.clear();
      }
    }
    return true;
  }
  bool open(node_t node)
  {
    const std::size_t index = m_doc.nodes.size();
    add(std::move(node), m_read);
    m_open.push_back(index);
    return true;
  }
  bool close()
  {
    m_doc.nodes[m_open.back()].end = m_read;
    m_open.pop_back();
    return true;
  }

  std::string_view m_text;
  document_t& m_doc;
  std::size_t m_read = 0;
  std::vector<std::size_t> m_open;
  std::string m_key;
  std::size_t m_key_end = 0;
  std::string m_error;
};

} // namespace

std::variant<document_t, std::string> read_document(std::string_view text)
{
  document_t doc;
  builder_t builder(text, doc);
  if (!nlohmann::json::sax_parse(builder.begin(), builder.end(), &builder, nlohmann::json::input_format_t::json,
                                 true)) {
    return builder.error();
  }
  return doc;
}

std::string position_suffix(std::string_view text, std::size_t offset)
{
  const std::string_view read = text.substr(0, std::min(offset, text.size()));
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  const std::size_t last = read.rfind('\n');
  const std::size_t line_start = last == std::string_view::npos ? 0 : last + 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

} // namespace link_proto::json
