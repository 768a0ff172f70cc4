#include "gs_http/client.h"

#include <array>

#include <openssl/rand.h>

#include "gs_http/numbers.h"
#include "gs_http/pem.h"
#include "gs_http/qtext.h"
#include "gs_http/xml.h"
#include "tcp_stream.h"
#include "tls_stream.h"

namespace gs_http {

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t default_https_port = 47984;

// 32 lower-case hexadecimal digits of a version-4 UUID, new for every request.
Result<std::string> request_identifier() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return HttpError::message("Unable to make a request identifier: no random bytes");
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return xml::to_hex(bytes);
}

std::chrono::nanoseconds timeout_of(std::uint32_t timeout_ms) {
  if (timeout_ms == 0) {
    return std::chrono::seconds{86400};
  }
  return std::chrono::milliseconds{timeout_ms};
}

// A space or a control byte in a request line would end it, or start a header line.
bool fits_request_line(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) {
      return false;
    }
  }
  return true;
}

// A query value as a URL carries it: every byte but the unreserved ones as %XX, so that an id
// read from a file whatever its form (a space in it, say) stays one value of one request line.
std::string query_value(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 0x0F];
    }
  }
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

Result<HttpClient> HttpClient::create(ClientIdentity identity, HostAddress address,
                                      std::optional<std::string_view> pinned_certificate_pem) {
  std::optional<std::vector<std::uint8_t>> pinned;
  if (pinned_certificate_pem) {
    auto der = pem_to_der(*pinned_certificate_pem);
    if (!der) {
      return der.error();
    }
    pinned = std::move(*der);
  }
  return HttpClient{std::move(identity), std::move(address), std::move(pinned)};
}

Result<std::string> HttpClient::request_head(std::string_view method, std::string_view path,
                                             std::optional<std::string_view> extra_query,
                                             std::uint16_t port) const {
  auto id = request_identifier();
  if (!id) {
    return id.error();
  }
  // An IPv6 literal is named in brackets.
  const bool literal_v6 = address_.host.find(':') != std::string::npos;
  const std::string host = literal_v6 ? "[" + address_.host + "]" : address_.host;
  std::string head;
  head += method;
  head += ' ';
  head += path;
  head += "?uniqueid=" + query_value(identity_.unique_id) + "&uuid=" + *id;
  if (extra_query) {
    head += '&';
    head += *extra_query;
  }
  head += " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
          "\r\nConnection: close\r\n";
  return head;
}

Result<std::string> HttpClient::request(bool https, std::string_view path,
                                        std::optional<std::string_view> extra_query,
                                        std::uint32_t timeout_ms) const {
  const std::uint16_t port = https ? address_.https_port : address_.http_port;
  auto head = request_head("GET", "/" + std::string{path}, extra_query, port);
  if (!head) {
    return head.error();
  }
  const std::string bytes = *head + "\r\n";
  auto reply = exchange(https, port, bytes_of(bytes), timeout_of(timeout_ms), xml_reply_limit);
  if (!reply) {
    return reply.error();
  }
  if (reply->status != 200) {
    return IoError{IoKind::Other, 0,
                   std::string{path} + " request failed with HTTP status " +
                       std::to_string(reply->status),
                   reply->status};
  }
  return qtext::body_text(reply->body);
}

Result<void> HttpClient::converse(bool https, std::uint16_t port, std::span<const std::uint8_t> request,
                                  std::chrono::nanoseconds timeout, const Conversation& talk) const {
  if (https && !pinned_der_) {
    return HttpError::message("HTTPS needs a pinned host certificate");
  }
  auto tcp = detail::TcpStream::connect(address_.host, port, timeout);
  if (!tcp) {
    return tcp.error();
  }
  const auto send_and_read = [&](auto& stream) {
    const auto written = stream.write_all(request);
    talk([&](std::span<std::uint8_t> into) { return stream.read(into); }, written);
  };
  if (!https) {
    send_and_read(*tcp);
    return {};
  }
  auto tls = detail::TlsStream::connect(tcp->fd(), identity_.certificate_pem,
                                        identity_.private_key_pem, *pinned_der_);
  if (!tls) {
    return tls.error();
  }
  send_and_read(*tls);
  return {};
}

Result<Reply> HttpClient::exchange(bool https, std::uint16_t port,
                                   std::span<const std::uint8_t> request,
                                   std::chrono::nanoseconds timeout,
                                   std::size_t max_reply_bytes) const {
  Result<Reply> reply = HttpError::message("no reply");
  // A host may answer before it reads the request (an untrusted client's refusal) and close,
  // so a failed write is reported only when no reply can be read either.
  auto talked = converse(https, port, request, timeout,
                         [&](const ReadFn& read, const std::optional<IoError>& written) {
                           reply = read_response(read, max_reply_bytes);
                           if (written && !reply) {
                             reply = HttpError{*written};
                           }
                         });
  if (!talked) {
    return talked.error();
  }
  return reply;
}

Result<ServerInfo> HttpClient::server_info(bool quick) {
  const std::uint32_t timeout_ms = quick ? 2000 : 5000;
  const auto parse = [&](const std::string& text) {
    return ServerInfo::parse(text, address_.http_port);
  };
  for (;;) {
    if (pinned_der_ && address_.https_port != 0) {
      auto reply = request(true, "serverinfo", std::nullopt, timeout_ms);
      if (reply) {
        auto status = xml::verify_response_status(*reply);
        if (status) {
          return parse(*reply);
        }
        if (!status.error().is_status(401)) {
          return status.error();
        }
      } else if (!reply.error().is_status(401)) {
        return reply.error();
      }
      // Refused over HTTPS (or a different certificate): once more over plain HTTP, where the
      // host reports the player as not paired.
      auto plain = request(false, "serverinfo", std::nullopt, timeout_ms);
      if (!plain) {
        return plain.error();
      }
      if (auto status = xml::verify_response_status(*plain); !status) {
        return status.error();
      }
      // Unauthenticated bytes: they may only say that this player is not paired.
      auto info = parse(*plain);
      info.paired = false;
      info.tallowfen_caps.reset();
      info.tallowfen_display_width = info.tallowfen_display_height = info.tallowfen_display_fps = 0;
      info.tallowfen_budget_path.reset();
      info.tallowfen_budget_max_kbps = info.tallowfen_budget_upload_kbps = info.tallowfen_budget_reserved_kbps = 0;
      info.tallowfen_goal.reset();
      return info;
    }
    auto plain = request(false, "serverinfo", std::nullopt, timeout_ms);
    if (!plain) {
      return plain.error();
    }
    if (auto status = xml::verify_response_status(*plain); !status) {
      return status.error();
    }
    address_.https_port = port_or(xml::get_xml_string(*plain, "HttpsPort"), default_https_port);
    if (!pinned_der_) {
      return parse(*plain);
    }
  }
}

Result<std::vector<App>> HttpClient::app_list() const {
  auto reply = request(true, "applist", std::nullopt, 5000);
  if (!reply) {
    return reply.error();
  }
  if (auto status = xml::verify_response_status(*reply); !status) {
    return status.error();
  }
  return parse_app_list(*reply);
}

Result<std::optional<std::string>> HttpClient::launch(const LaunchParams& params) const {
  LaunchParams copy = params;
  copy.resume = false;
  return start_app(copy);
}

Result<std::optional<std::string>> HttpClient::resume(const LaunchParams& params) const {
  LaunchParams copy = params;
  copy.resume = true;
  return start_app(copy);
}

Result<std::optional<std::string>> HttpClient::start_app(const LaunchParams& params) const {
  const auto query = params.arguments();
  auto reply = params.resume ? request(true, "resume", query, 30000)
                             : request(true, "launch", query, 120000);
  if (!reply) {
    return reply.error();
  }
  if (auto status = xml::verify_response_status(*reply); !status) {
    return status.error();
  }
  auto url = xml::get_xml_string(*reply, "sessionUrl0");
  if (url && url->empty()) {
    url.reset();
  }
  return url;
}

Result<void> HttpClient::cancel() {
  auto reply = request(true, "cancel", std::nullopt, 30000);
  if (!reply) {
    return reply.error();
  }
  if (auto status = xml::verify_response_status(*reply); !status) {
    return status.error();
  }
  auto info = server_info(false);
  if (!info) {
    return info.error();
  }
  if (info->current_game != 0) {
    return HttpError::status(599, "");
  }
  return {};
}

Result<Reply> HttpClient::tallowfen(std::string_view method, std::string_view path,
                                    std::optional<std::string_view> json_body,
                                    std::uint32_t timeout_ms) const {
  if (method.empty() || !fits_request_line(method)) {
    return HttpError::message("Invalid request method: it is empty or holds a space or a "
                              "control character");
  }
  if (!fits_request_line(path)) {
    return HttpError::message("Invalid request path: it holds a space or a control character");
  }
  auto head = request_head(method, path, std::nullopt, address_.https_port);
  if (!head) {
    return head.error();
  }
  std::string bytes = std::move(*head);
  if (json_body) {
    bytes += "Content-Type: application/json\r\nContent-Length: " +
             std::to_string(json_body->size()) + "\r\n\r\n";
    bytes += *json_body;
  } else if (method == "GET") {
    bytes += "\r\n";
  } else {
    bytes += "Content-Length: 0\r\n\r\n";
  }
  return exchange(true, address_.https_port, bytes_of(bytes), timeout_of(timeout_ms),
                  json_reply_limit);
}

Result<std::uint16_t> HttpClient::tallowfen_get(std::string_view path, std::uint32_t timeout_ms,
                                                const BodySink& sink) const {
  if (!fits_request_line(path)) {
    return HttpError::message("Invalid request path: it holds a space or a control character");
  }
  auto head = request_head("GET", path, std::nullopt, address_.https_port);
  if (!head) {
    return head.error();
  }
  const std::string bytes = *head + "\r\n";
  Result<std::uint16_t> status = HttpError::message("no reply");
  auto talked = converse(true, address_.https_port, bytes_of(bytes), timeout_of(timeout_ms),
                         [&](const ReadFn& read, const std::optional<IoError>& written) {
                           status = stream_response(read, sink, xml_reply_limit);
                           if (written && !status) {
                             status = HttpError{*written};
                           }
                         });
  if (!talked) {
    return talked.error();
  }
  return status;
}

} // namespace gs_http
