#pragma once
// The engine request re-made from a tunnelled request head: method, target and the guest's
// headers checked, and the body given exactly one framing so that nothing after it can be read
// as a second request.

#include "link_proto/frame.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace link_client::engine {

enum class body_kind_e { none, length, chunked };

struct engine_request_t {
  boost::beast::http::request<boost::beast::http::empty_body> head;
  body_kind_e body = body_kind_e::none;
  // For body_kind_e::length.
  std::uint64_t length = 0;
};

enum class head_error_e { bad_method, bad_target, bad_framing, field_too_long };
std::string_view head_error_text(head_error_e error);

// The part of a request target that may be logged: everything before the first "?".
std::string log_path(std::string_view path);

bool is_token(std::string_view text);
bool is_field_value(std::string_view text);
bool is_request_target(std::string_view text);

// The header the engine's secret goes in; the link server's own of that name never pass.
inline constexpr std::string_view LINK_SECRET_HEADER = "X-Tallowfen-Link-Secret";

// Headers whose name or value is not valid are dropped; one too long for the HTTP client fails. The guest's Transfer-Encoding is never
// passed on: a chunked body gets the link client's own. Both framing headers, or a
// Content-Length that is repeated or not a plain decimal number, make the head malformed. A
// link secret that is not empty is added in LINK_SECRET_HEADER.
std::variant<engine_request_t, head_error_e> build_engine_request(bool upgrade, std::string_view method,
                                                                  std::string_view path,
                                                                  const link_proto::mux::header_list_t& headers,
                                                                  std::string_view link_secret = {});

} // namespace link_client::engine
