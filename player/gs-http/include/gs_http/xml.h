#pragma once
// A namespace-aware pull reader for the host's XML replies, with the token model and error
// behaviour of a conventional XML stream reader, restricted to what the replies need: no
// document type declarations and no entities besides the five predefined ones. Malformed
// input never stops the program: it becomes one of three error kinds, after which no token
// follows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gs_http/error.h"

namespace gs_http::xml {

enum class TokenType : std::uint8_t {
  NoToken, // before the first read
  Invalid, // after an error
  StartDocument,
  EndDocument,
  StartElement,
  EndElement,
  Characters, // text or a CDATA section
  Comment,
  ProcessingInstruction,
};

enum class Error : std::uint8_t {
  None,
  UnexpectedElement, // a child element where only text was allowed
  NotWellFormed,
  PrematureEnd,
};

struct Attribute {
  std::string qualified_name; // as written
  std::string value;
};

// One open element: its qualified name and how many namespace declarations it made.
struct Open {
  std::u32string qualified_name;
  std::size_t declarations = 0;
};

class XmlStreamReader {
public:
  explicit XmlStreamReader(std::string_view text);

  // The next token, or nothing once the reader has finished or failed.
  std::optional<TokenType> read_next();
  // Reads until a start tag (true) or an end tag, the end or a failure (false).
  bool read_next_start_element();
  // The text of the current start element up to its end tag; a child element or the end of
  // the document sets UnexpectedElement. Returns what was read in every case.
  std::string read_element_text();

  TokenType token_type() const { return token_; }
  std::string_view qualified_name() const { return qualified_name_; }
  std::string_view local_name() const { return local_name_; }
  const std::vector<Attribute>& attributes() const { return attributes_; }
  // The value of the attribute written with this qualified name.
  std::optional<std::string_view> attribute(std::string_view qualified_name) const;
  std::string_view text() const { return text_; }
  std::string_view target() const { return target_; }

  Error error() const { return error_; }
  bool has_error() const { return error_ != Error::None; }
  bool at_end() const { return phase_ == Phase::Finished; }

private:
  enum class Phase : std::uint8_t { DocumentStart, Prolog, Content, Epilog, Finished };
  struct Reference {
    char32_t value = 0;
    bool undeclared = false;
  };

  void read_document_start();
  void read_declaration();
  void read_between_elements();
  void read_content();
  void read_comment();
  void read_cdata();
  void read_character_data();
  void read_start_tag();
  void read_end_tag();
  void read_processing_instruction();
  void close_element();

  std::u32string read_raw_name();
  std::u32string read_validated_name();
  std::u32string read_attribute_value();
  std::u32string read_pseudo_attribute(std::u32string_view name);
  Reference read_reference();
  void declare(const std::u32string& prefix, const std::u32string& uri);
  // (namespace name, local name); an empty namespace name is no namespace.
  std::pair<std::u32string, std::u32string> resolve(const std::u32string& qualified,
                                                    bool element) const;

  bool at_input_end() const { return pos_ >= in_.size(); }
  char32_t peek(std::size_t ahead = 0) const;
  bool starts_with(std::u32string_view s) const;
  // The rest of the input is a proper beginning of s: running out inside it.
  bool rest_is_prefix_of(std::u32string_view s) const;
  bool skip_space();
  // Consumes s, or fails: premature end when the input runs out inside it.
  void expect(std::u32string_view s);

  std::u32string in_;
  std::size_t pos_ = 0;
  Phase phase_ = Phase::DocumentStart;
  std::vector<Open> elements_;
  std::vector<std::pair<std::u32string, std::u32string>> declarations_;
  std::unordered_map<std::u32string, std::vector<std::u32string>> bindings_;

  TokenType token_ = TokenType::NoToken;
  std::string qualified_name_;
  std::string local_name_;
  std::vector<Attribute> attributes_;
  std::string text_;
  std::string target_;
  bool pending_end_tag_ = false;
  Error pending_error_ = Error::None;
  Error error_ = Error::None;
};

// The text of the first element with this local name, at any depth, in document order;
// nothing when the document ends or fails before one.
std::optional<std::string> get_xml_string(std::string_view text, std::string_view local_name);

// Two lower-case hexadecimal digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// The reply's GameStream status: its root element's status_code must be 200.
Result<void> verify_response_status(std::string_view text);

} // namespace gs_http::xml
