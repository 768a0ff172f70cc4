#include <unordered_set>

#include "gs_http/qtext.h"
#include "gs_http/xml.h"
#include "gs_http/xmlchars.h"

namespace gs_http::xml {

namespace {

using xmlchars::is_space;
using xmlchars::is_xml_char;

constexpr char32_t end_of_input = 0xFFFFFFFF;
constexpr std::size_t max_name_length = 4096;
// The one namespace name the prefix "xml" is bound to, and only it.
constexpr std::u32string_view xml_namespace = U"http://www.w3.org/XML/1998/namespace";

// Thrown inside the reader and caught by read_next: every fault ends in one error kind.
struct failure {
  Error kind;
};

[[noreturn]] void fail(Error kind) {
  throw failure{kind};
}

bool is_ascii_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_raw_name_start(char32_t c) {
  switch (c) {
  case '_':
  case '$':
  case '@':
  case '\\':
  case '^':
  case '`':
  case '{':
  case '}':
  case '~':
    return true;
  default:
    return is_ascii_letter(c) || (c > 0x7E && c != end_of_input);
  }
}

bool ends_raw_name(char32_t c) {
  switch (c) {
  case '!':
  case '"':
  case '#':
  case '%':
  case '&':
  case '\'':
  case '(':
  case ')':
  case '*':
  case '+':
  case ',':
  case '/':
  case ';':
  case '<':
  case '=':
  case '>':
  case '?':
  case '[':
  case ']':
  case '^':
  case '|':
    return true;
  default:
    return is_space(c);
  }
}

int digit_value(char32_t c, int base) {
  int v = 99;
  if (c >= '0' && c <= '9') {
    v = static_cast<int>(c - '0');
  } else if (base == 16 && c >= 'a' && c <= 'f') {
    v = static_cast<int>(c - 'a' + 10);
  } else if (base == 16 && c >= 'A' && c <= 'F') {
    v = static_cast<int>(c - 'A' + 10);
  }
  return v < base ? v : -1;
}

std::u32string local_part(const std::u32string& qualified) {
  const auto colon = qualified.find(':');
  return colon == std::u32string::npos ? qualified : qualified.substr(colon + 1);
}

struct pair_hash {
  std::size_t operator()(const std::pair<std::u32string, std::u32string>& p) const {
    const std::hash<std::u32string> h;
    return h(p.first) * 31 + h(p.second);
  }
};

} // namespace

XmlStreamReader::XmlStreamReader(std::string_view text)
    : in_{qtext::code_points(text, true)} {}

char32_t XmlStreamReader::peek(std::size_t ahead) const {
  return pos_ + ahead < in_.size() ? in_[pos_ + ahead] : end_of_input;
}

bool XmlStreamReader::starts_with(std::u32string_view s) const {
  return in_.size() - pos_ >= s.size() && std::u32string_view{in_}.substr(pos_, s.size()) == s;
}

bool XmlStreamReader::rest_is_prefix_of(std::u32string_view s) const {
  const std::u32string_view rest = std::u32string_view{in_}.substr(std::min(pos_, in_.size()));
  return rest.size() < s.size() && s.substr(0, rest.size()) == rest;
}

bool XmlStreamReader::skip_space() {
  const std::size_t start = pos_;
  while (!at_input_end() && is_space(in_[pos_])) {
    ++pos_;
  }
  return pos_ != start;
}

void XmlStreamReader::expect(std::u32string_view s) {
  if (starts_with(s)) {
    pos_ += s.size();
    return;
  }
  fail(rest_is_prefix_of(s) ? Error::PrematureEnd : Error::NotWellFormed);
}

std::optional<TokenType> XmlStreamReader::read_next() {
  if (phase_ == Phase::Finished || error_ != Error::None) {
    return std::nullopt;
  }
  if (pending_error_ != Error::None) {
    error_ = pending_error_;
    pending_error_ = Error::None;
    token_ = TokenType::Invalid;
    return token_;
  }
  if (pending_end_tag_) {
    pending_end_tag_ = false;
    close_element();
    token_ = TokenType::EndElement;
    return token_;
  }
  try {
    switch (phase_) {
    case Phase::DocumentStart:
      read_document_start();
      break;
    case Phase::Prolog:
    case Phase::Epilog:
      read_between_elements();
      break;
    case Phase::Content:
      read_content();
      break;
    case Phase::Finished:
      break;
    }
  } catch (const failure& f) {
    error_ = f.kind;
    token_ = TokenType::Invalid;
  }
  return token_;
}

void XmlStreamReader::read_document_start() {
  if (in_.empty()) {
    fail(Error::PrematureEnd);
  }
  if (peek() == 0xFEFF) {
    ++pos_;
  }
  if (starts_with(U"<?xml") && is_space(peek(5)) && peek(6) != end_of_input) {
    read_declaration();
  } else if (rest_is_prefix_of(U"<?xml ")) {
    // Shorter than a declaration's start and a beginning of one, or nothing at all.
    fail(Error::PrematureEnd);
  }
  phase_ = Phase::Prolog;
  token_ = TokenType::StartDocument;
}

std::u32string XmlStreamReader::read_pseudo_attribute(std::u32string_view name) {
  skip_space();
  if (!starts_with(name)) {
    fail(rest_is_prefix_of(name) ? Error::PrematureEnd : Error::NotWellFormed);
  }
  pos_ += name.size();
  skip_space();
  expect(U"=");
  skip_space();
  return read_attribute_value();
}

void XmlStreamReader::read_declaration() {
  pos_ += 5; // "<?xml"
  if (read_pseudo_attribute(U"version") != U"1.0") {
    fail(Error::NotWellFormed);
  }
  int stage = 0; // 1 after encoding, 2 after standalone: each at most once, in this order
  for (;;) {
    const bool spaced = skip_space();
    if (at_input_end()) {
      fail(Error::PrematureEnd);
    }
    if (peek() == '?') {
      expect(U"?>");
      return;
    }
    if (!spaced) {
      fail(Error::NotWellFormed);
    }
    if (stage < 1 && starts_with(U"encoding")) {
      const auto value = read_pseudo_attribute(U"encoding");
      if (value.empty() || !is_ascii_letter(value[0])) {
        fail(Error::NotWellFormed);
      }
      for (char32_t c : value) {
        if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') {
          fail(Error::NotWellFormed);
        }
      }
      stage = 1;
    } else if (stage < 2 && starts_with(U"standalone")) {
      const auto value = read_pseudo_attribute(U"standalone");
      if (value != U"yes" && value != U"no") {
        fail(Error::NotWellFormed);
      }
      stage = 2;
    } else if (rest_is_prefix_of(U"encoding") || rest_is_prefix_of(U"standalone")) {
      fail(Error::PrematureEnd);
    } else {
      fail(Error::NotWellFormed);
    }
  }
}

void XmlStreamReader::read_between_elements() {
  skip_space();
  if (at_input_end()) {
    if (phase_ == Phase::Epilog) {
      phase_ = Phase::Finished;
      token_ = TokenType::EndDocument;
      return;
    }
    fail(Error::PrematureEnd);
  }
  if (peek() != '<') {
    fail(Error::NotWellFormed);
  }
  if (peek(1) == '?') {
    read_processing_instruction();
  } else if (peek(1) == '!') {
    if (starts_with(U"<!--")) {
      read_comment();
    } else {
      // A document type declaration or anything else after "<!" is not read.
      fail(rest_is_prefix_of(U"<!--") ? Error::PrematureEnd : Error::NotWellFormed);
    }
  } else if (peek(1) == '/') {
    fail(Error::NotWellFormed);
  } else if (peek(1) == end_of_input) {
    fail(Error::PrematureEnd);
  } else if (phase_ == Phase::Epilog) {
    fail(Error::NotWellFormed); // a second root element
  } else {
    read_start_tag();
  }
}

void XmlStreamReader::read_content() {
  if (at_input_end()) {
    fail(Error::PrematureEnd);
  }
  if (peek() != '<') {
    read_character_data();
  } else if (starts_with(U"<!--")) {
    read_comment();
  } else if (starts_with(U"<![CDATA[")) {
    read_cdata();
  } else if (peek(1) == '!') {
    fail(rest_is_prefix_of(U"<![CDATA[") || rest_is_prefix_of(U"<!--") ? Error::PrematureEnd
                                                                        : Error::NotWellFormed);
  } else if (peek(1) == '/') {
    read_end_tag();
  } else if (peek(1) == '?') {
    read_processing_instruction();
  } else {
    read_start_tag();
  }
}

void XmlStreamReader::read_comment() {
  pos_ += 4; // "<!--"
  for (;;) {
    if (at_input_end()) {
      fail(Error::PrematureEnd);
    }
    if (starts_with(U"--")) {
      pos_ += 2;
      expect(U">");
      token_ = TokenType::Comment;
      return;
    }
    if (!is_xml_char(in_[pos_])) {
      fail(Error::NotWellFormed);
    }
    ++pos_;
  }
}

void XmlStreamReader::read_cdata() {
  pos_ += 9; // "<![CDATA["
  std::u32string text;
  for (;;) {
    if (at_input_end()) {
      fail(Error::PrematureEnd);
    }
    if (starts_with(U"]]>")) {
      pos_ += 3;
      break;
    }
    const char32_t c = in_[pos_++];
    if (c == '\r') {
      if (peek() == '\n') {
        ++pos_;
      }
      text += '\n';
    } else if (!is_xml_char(c)) {
      fail(Error::NotWellFormed);
    } else {
      text += c;
    }
  }
  text_ = qtext::to_utf8(text);
  token_ = TokenType::Characters;
}

void XmlStreamReader::read_character_data() {
  std::u32string text;
  for (;;) {
    if (at_input_end()) {
      fail(Error::PrematureEnd); // the collected text is dropped
    }
    const char32_t c = in_[pos_];
    if (c == '<') {
      break;
    }
    if (c == '&') {
      const auto reference = read_reference();
      if (reference.undeclared) {
        if (text.empty()) {
          fail(Error::NotWellFormed);
        }
        pending_error_ = Error::NotWellFormed;
        break;
      }
      text += reference.value;
      continue;
    }
    if (starts_with(U"]]>")) {
      fail(Error::NotWellFormed);
    }
    if (c == '\r') {
      ++pos_;
      if (peek() == '\n') {
        ++pos_;
      }
      text += '\n';
      continue;
    }
    if (!is_xml_char(c)) {
      if (text.empty()) {
        fail(Error::NotWellFormed);
      }
      pending_error_ = Error::NotWellFormed;
      break;
    }
    text += c;
    ++pos_;
  }
  text_ = qtext::to_utf8(text);
  token_ = TokenType::Characters;
}

XmlStreamReader::Reference XmlStreamReader::read_reference() {
  ++pos_; // '&'
  if (at_input_end()) {
    fail(Error::PrematureEnd);
  }
  if (peek() == '#') {
    ++pos_;
    int base = 10;
    if (peek() == 'x') { // only a lower-case x introduces a hexadecimal reference
      base = 16;
      ++pos_;
    }
    std::uint64_t value = 0;
    bool digits = false;
    bool too_large = false;
    for (;;) {
      if (at_input_end()) {
        fail(Error::PrematureEnd);
      }
      const int d = digit_value(in_[pos_], base);
      if (d < 0) {
        break;
      }
      digits = true;
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
      if (value > 0xFFFFFFFFu) {
        too_large = true;
        value = 0xFFFFFFFFu; // keeps the arithmetic bounded while the digits are skipped
      }
      ++pos_;
    }
    if (!digits || peek() != ';' || too_large) {
      fail(Error::NotWellFormed);
    }
    ++pos_;
    if (!is_xml_char(static_cast<char32_t>(value))) {
      fail(Error::NotWellFormed);
    }
    return Reference{static_cast<char32_t>(value), false};
  }
  const auto name = read_raw_name();
  if (at_input_end()) {
    fail(Error::PrematureEnd);
  }
  if (peek() != ';') {
    fail(Error::NotWellFormed);
  }
  ++pos_;
  if (name == U"lt") {
    return {'<', false};
  }
  if (name == U"gt") {
    return {'>', false};
  }
  if (name == U"amp") {
    return {'&', false};
  }
  if (name == U"quot") {
    return {'"', false};
  }
  if (name == U"apos") {
    return {'\'', false};
  }
  if (name.find(':') != std::u32string::npos) {
    fail(Error::NotWellFormed);
  }
  return {0, true};
}

std::u32string XmlStreamReader::read_raw_name() {
  if (at_input_end()) {
    fail(Error::PrematureEnd);
  }
  if (!is_raw_name_start(peek())) {
    fail(Error::NotWellFormed);
  }
  const std::size_t start = pos_++;
  while (!at_input_end() && !ends_raw_name(in_[pos_])) {
    ++pos_;
    if (pos_ - start > max_name_length) {
      fail(Error::NotWellFormed);
    }
  }
  return in_.substr(start, pos_ - start);
}

std::u32string XmlStreamReader::read_validated_name() {
  auto name = read_raw_name();
  if (!xmlchars::is_name_start(name[0])) {
    fail(Error::NotWellFormed);
  }
  for (char32_t c : name) {
    if (!xmlchars::is_name_char(c)) {
      fail(Error::NotWellFormed);
    }
  }
  return name;
}

std::u32string XmlStreamReader::read_attribute_value() {
  if (at_input_end()) {
    fail(Error::PrematureEnd);
  }
  const char32_t quote = peek();
  if (quote != '"' && quote != '\'') {
    fail(Error::NotWellFormed);
  }
  ++pos_;
  std::u32string value;
  for (;;) {
    if (at_input_end()) {
      fail(Error::PrematureEnd);
    }
    const char32_t c = in_[pos_];
    if (c == quote) {
      ++pos_;
      return value;
    }
    if (c == '&') {
      const auto reference = read_reference();
      if (reference.undeclared) {
        fail(Error::NotWellFormed);
      }
      value += reference.value;
      continue;
    }
    if (c == '<' || !is_xml_char(c)) {
      fail(Error::NotWellFormed);
    }
    ++pos_;
    if (c == '\r') {
      if (peek() == '\n') {
        ++pos_;
      }
      value += ' ';
    } else if (c == '\t' || c == '\n') {
      value += ' ';
    } else {
      value += c;
    }
  }
}

void XmlStreamReader::declare(const std::u32string& prefix, const std::u32string& uri) {
  if (prefix.find(':') != std::u32string::npos || prefix == U"xmlns") {
    fail(Error::NotWellFormed);
  }
  if ((prefix == U"xml") != (uri == xml_namespace)) {
    fail(Error::NotWellFormed);
  }
  if (!prefix.empty() && uri.empty()) {
    fail(Error::NotWellFormed);
  }
  declarations_.emplace_back(prefix, uri);
  bindings_[prefix].push_back(uri);
}

std::pair<std::u32string, std::u32string> XmlStreamReader::resolve(const std::u32string& qualified,
                                                                   bool element) const {
  const auto colon = qualified.find(':');
  if (colon == std::u32string::npos) {
    std::u32string ns;
    if (element) {
      const auto it = bindings_.find(std::u32string{});
      if (it != bindings_.end() && !it->second.empty()) {
        ns = it->second.back();
      }
    }
    return {ns, qualified};
  }
  const auto prefix = qualified.substr(0, colon);
  auto local = qualified.substr(colon + 1);
  if (prefix.empty() || local.empty() || local.find(':') != std::u32string::npos ||
      prefix == U"xmlns") {
    fail(Error::NotWellFormed);
  }
  if (prefix == U"xml") {
    return {std::u32string{xml_namespace}, local};
  }
  const auto it = bindings_.find(prefix);
  if (it == bindings_.end() || it->second.empty()) {
    fail(Error::NotWellFormed); // an undeclared prefix
  }
  return {it->second.back(), local};
}

void XmlStreamReader::read_start_tag() {
  ++pos_; // '<'
  const auto name = read_validated_name();
  std::vector<std::pair<std::u32string, std::u32string>> written;
  std::unordered_set<std::u32string> written_names;
  for (;;) {
    const bool spaced = skip_space();
    if (at_input_end()) {
      fail(Error::PrematureEnd);
    }
    if (peek() == '/') {
      ++pos_;
      expect(U">");
      pending_end_tag_ = true;
      break;
    }
    if (peek() == '>') {
      ++pos_;
      break;
    }
    if (!spaced) {
      fail(Error::NotWellFormed);
    }
    auto attribute = read_raw_name();
    skip_space();
    expect(U"=");
    skip_space();
    auto value = read_attribute_value();
    if (!written_names.insert(attribute).second) {
      fail(Error::NotWellFormed);
    }
    written.emplace_back(std::move(attribute), std::move(value));
  }

  // Namespace declarations leave the attribute list for the declaration stack.
  std::size_t declared = 0;
  std::vector<std::pair<std::u32string, std::u32string>> plain;
  for (auto& [attribute, value] : written) {
    if (attribute == U"xmlns") {
      declare(std::u32string{}, value);
      ++declared;
    } else if (attribute.starts_with(U"xmlns:")) {
      const auto prefix = attribute.substr(6);
      if (prefix.empty()) {
        fail(Error::NotWellFormed);
      }
      declare(prefix, value);
      ++declared;
    } else {
      plain.emplace_back(std::move(attribute), std::move(value));
    }
  }
  const auto element_local = resolve(name, true).second;
  std::unordered_set<std::pair<std::u32string, std::u32string>, pair_hash> expanded;
  attributes_.clear();
  for (const auto& [attribute, value] : plain) {
    if (!expanded.insert(resolve(attribute, false)).second) {
      fail(Error::NotWellFormed); // same namespace and local name twice
    }
    attributes_.push_back(Attribute{qtext::to_utf8(attribute), qtext::to_utf8(value)});
  }
  elements_.push_back(Open{name, declared});
  qualified_name_ = qtext::to_utf8(name);
  local_name_ = qtext::to_utf8(element_local);
  phase_ = Phase::Content;
  token_ = TokenType::StartElement;
}

void XmlStreamReader::read_end_tag() {
  pos_ += 2; // "</"
  const auto name = read_validated_name();
  skip_space();
  expect(U">");
  if (elements_.empty() || elements_.back().qualified_name != name) {
    fail(Error::NotWellFormed);
  }
  close_element();
  token_ = TokenType::EndElement;
}

void XmlStreamReader::read_processing_instruction() {
  pos_ += 2; // "<?"
  auto target = read_raw_name();
  if (!starts_with(U"?>")) {
    if (!xmlchars::is_name_start(target[0])) {
      fail(Error::NotWellFormed);
    }
    for (char32_t c : target) {
      if (!xmlchars::is_name_char(c)) {
        fail(Error::NotWellFormed);
      }
    }
  }
  std::u32string lowered = target;
  for (auto& c : lowered) {
    if (c >= 'A' && c <= 'Z') {
      c = c - 'A' + 'a';
    }
  }
  if (target.find(':') != std::u32string::npos || lowered == U"xml") {
    fail(Error::NotWellFormed);
  }
  if (!starts_with(U"?>")) {
    if (at_input_end() || rest_is_prefix_of(U"?>")) {
      fail(Error::PrematureEnd);
    }
    if (!is_space(peek())) {
      fail(Error::NotWellFormed);
    }
    while (!starts_with(U"?>")) {
      if (at_input_end()) {
        fail(Error::PrematureEnd);
      }
      if (!is_xml_char(in_[pos_])) {
        fail(Error::NotWellFormed);
      }
      ++pos_;
    }
  }
  pos_ += 2;
  target_ = qtext::to_utf8(target);
  token_ = TokenType::ProcessingInstruction;
}

void XmlStreamReader::close_element() {
  const Open open = std::move(elements_.back());
  elements_.pop_back();
  for (std::size_t i = 0; i < open.declarations; ++i) {
    bindings_[declarations_.back().first].pop_back();
    declarations_.pop_back();
  }
  qualified_name_ = qtext::to_utf8(open.qualified_name);
  local_name_ = qtext::to_utf8(local_part(open.qualified_name));
  attributes_.clear();
  if (elements_.empty()) {
    phase_ = Phase::Epilog;
  }
}

bool XmlStreamReader::read_next_start_element() {
  if (phase_ == Phase::Finished) {
    error_ = Error::PrematureEnd;
    token_ = TokenType::Invalid;
    return false;
  }
  while (const auto token = read_next()) {
    switch (*token) {
    case TokenType::StartElement:
      return true;
    case TokenType::EndElement:
    case TokenType::EndDocument:
    case TokenType::Invalid:
      return false;
    default:
      break;
    }
  }
  return false;
}

std::string XmlStreamReader::read_element_text() {
  if (token_ != TokenType::StartElement) {
    return {};
  }
  std::string text;
  while (const auto token = read_next()) {
    switch (*token) {
    case TokenType::Characters:
      text += text_;
      break;
    case TokenType::Comment:
    case TokenType::ProcessingInstruction:
      break;
    case TokenType::EndElement:
    case TokenType::Invalid:
      return text;
    default:
      error_ = Error::UnexpectedElement;
      token_ = TokenType::Invalid;
      return text;
    }
  }
  return text;
}

std::optional<std::string_view> XmlStreamReader::attribute(std::string_view qualified_name) const {
  for (const auto& a : attributes_) {
    if (a.qualified_name == qualified_name) {
      return std::string_view{a.value};
    }
  }
  return std::nullopt;
}

} // namespace gs_http::xml
