#include "request_head.h"

#include "engine_limits.h"

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <charconv>
#include <optional>

namespace link_client::engine {
namespace {

bool is_tchar(unsigned char c)
{
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool iequals(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

bool is_digits(std::string_view text)
{
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_alpha(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// scheme "://" authority [path]: a scheme starts with a letter and goes on with letters,
// digits, "+", "-" and ".".
bool is_absolute_form(std::string_view text)
{
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) {
    return false;
  }
  const auto scheme = text.substr(0, colon);
  const bool scheme_ok = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
  const auto rest = text.substr(colon + 3);
  return scheme_ok && !rest.empty() && rest[0] != '/' && rest[0] != '?';
}

// host ":" port, as CONNECT names its destination.
bool is_authority_form(std::string_view text)
{
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return false;
  }
  const auto host = text.substr(0, colon);
  return is_digits(text.substr(colon + 1)) && host.find_first_of("/?@") == std::string_view::npos;
}

} // namespace

std::string_view head_error_text(head_error_e error)
{
  switch (error) {
  case head_error_e::bad_method:
    return "invalid method";
  case head_error_e::bad_target:
    return "invalid request target";
  case head_error_e::bad_framing:
    return "invalid body framing";
  case head_error_e::field_too_long:
    return "header field too long";
  }
  return "invalid head";
}

std::string log_path(std::string_view path)
{
  return std::string(path.substr(0, path.find('?')));
}

bool is_token(std::string_view text)
{
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool is_field_value(std::string_view text)
{
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto octet = static_cast<unsigned char>(c);
    return (octet < 0x20 && octet != 0x09) || octet == 0x7f;
  });
}

bool is_request_target(std::string_view text)
{
  if (text.empty()) {
    return false;
  }
  // Visible ASCII only; a fragment never travels in a request.
  const bool visible = std::all_of(text.begin(), text.end(), [](char c) {
    const auto octet = static_cast<unsigned char>(c);
    return octet > 0x20 && octet < 0x7f && c != '#';
  });
  if (!visible) {
    return false;
  }
  return text == "*" || text[0] == '/' || is_absolute_form(text) || is_authority_form(text);
}

std::variant<engine_request_t, head_error_e> build_engine_request(bool upgrade, std::string_view method,
                                                                  std::string_view path,
                                                                  const link_proto::mux::header_list_t& headers,
                                                                  std::string_view link_secret)
{
  if (!is_token(method)) {
    return head_error_e::bad_method;
  }
  if (!is_request_target(path)) {
    return head_error_e::bad_target;
  }
  std::optional<std::string_view> length_text;
  bool transfer_encoding = false;
  for (const auto& header : headers) {
    if (header.name.size() > MAX_REQUEST_FIELD || header.value.size() > MAX_REQUEST_FIELD) {
      return head_error_e::field_too_long;
    }
    if (iequals(header.name, "content-length")) {
      if (length_text) {
        return head_error_e::bad_framing;
      }
      length_text = header.value;
    } else if (iequals(header.name, "transfer-encoding")) {
      transfer_encoding = true;
    }
  }
  if (length_text && transfer_encoding) {
    return head_error_e::bad_framing;
  }
  std::uint64_t length = 0;
  if (length_text) {
    const auto* first = length_text->data();
    const auto* last = first + length_text->size();
    const auto parsed = std::from_chars(first, last, length);
    if (!is_digits(*length_text) || parsed.ec != std::errc() || parsed.ptr != last) {
      return head_error_e::bad_framing;
    }
  }

  engine_request_t request;
  if (upgrade) {
    request.body = body_kind_e::none;
  } else if (length_text) {
    request.body = *length_text == "0" ? body_kind_e::none : body_kind_e::length;
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    request.body = body_kind_e::chunked;
  }
  request.length = request.body == body_kind_e::length ? length : 0;

  auto& head = request.head;
  head.version(11);
  head.method_string(boost::beast::string_view(method.data(), method.size()));
  head.target(boost::beast::string_view(path.data(), path.size()));
  for (const auto& header : headers) {
    if (!is_token(header.name) || !is_field_value(header.value)) {
      continue;
    }
    if (iequals(header.name, "transfer-encoding") || iequals(header.name, LINK_SECRET_HEADER)) {
      continue;
    }
    // A request without a body declares none, whatever the guest wrote.
    if (iequals(header.name, "content-length") && request.body == body_kind_e::none && *length_text != "0") {
      continue;
    }
    // Beast keeps all values of one name together, names in order of first appearance.
    head.insert(boost::beast::string_view(header.name.data(), header.name.size()),
                boost::beast::string_view(header.value.data(), header.value.size()));
  }
  if (request.body == body_kind_e::chunked) {
    head.set(boost::beast::http::field::transfer_encoding, "chunked");
  }
  if (!link_secret.empty()) {
    head.set(boost::beast::string_view(LINK_SECRET_HEADER.data(), LINK_SECRET_HEADER.size()),
             boost::beast::string_view(link_secret.data(), link_secret.size()));
  }
  return request;
}

} // namespace link_client::engine
