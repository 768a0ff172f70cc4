#include "link_proto/presence.h"

#include "address.h"
#include "json_document.h"
#include "json_fields.h"
#include "json_write.h"
#include "read_message.h"
#include "text.h"

#include <algorithm>
#include <array>

namespace link_proto {
namespace {

constexpr std::array<std::string_view, 3> kind_names = {"lan", "tailscale", "public"};
constexpr std::array<std::string_view, 1> presence_tags = {"presence"};

char lower(char c)
{
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

direct_endpoint_t read_endpoint(std::string_view text, const json::document_t& doc, std::size_t node, std::string path)
{
  const json::fields_t fields(text, doc, node, std::move(path), {"kind", "address", "https_port", "http_port"});
  direct_endpoint_t endpoint;
  endpoint.kind = static_cast<endpoint_kind_e>(fields.one_of("kind", kind_names));
  endpoint.address = fields.optional_text("address").value_or("");
  endpoint.https_port = static_cast<std::uint16_t>(fields.unsigned_int("https_port", json::U16_MAX));
  endpoint.http_port = static_cast<std::uint16_t>(fields.unsigned_int("http_port", json::U16_MAX));
  return endpoint;
}

presence_t read_presence(std::string_view text, const json::document_t& doc)
{
  const json::fields_t fields(text, doc, 0, "", {"type", "endpoints", "server_cert_sha256", "webtransport"});
  fields.one_of("type", presence_tags);
  presence_t presence;
  const auto items = fields.array("endpoints");
  for (std::size_t i = 0; i < items.size(); ++i) {
    presence.endpoints.push_back(
        read_endpoint(text, doc, items[i], fields.member_path("endpoints") + "[" + std::to_string(i) + "]"));
  }
  presence.server_cert_sha256 = fields.text("server_cert_sha256");
  if (const auto value = fields.value("webtransport"); value && doc.nodes[*value].kind != json::node_e::null) {
    std::string written;
    json::append_value(written, doc, *value);
    presence.webtransport = std::move(written);
  }
  return presence;
}

std::string write_presence(const presence_t& presence)
{
  std::string out = "{";
  json::append_member(out, "type", true);
  json::append_string(out, "presence");
  json::append_member(out, "endpoints");
  out += '[';
  for (std::size_t i = 0; i < presence.endpoints.size(); ++i) {
    const direct_endpoint_t& endpoint = presence.endpoints[i];
    out += i ? ",{" : "{";
    json::append_member(out, "kind", true);
    json::append_string(out, endpoint_kind_name(endpoint.kind));
    json::append_member(out, "address");
    json::append_string(out, endpoint.address);
    json::append_member(out, "https_port");
    json::append_unsigned(out, endpoint.https_port);
    json::append_member(out, "http_port");
    json::append_unsigned(out, endpoint.http_port);
    out += '}';
  }
  out += ']';
  json::append_member(out, "server_cert_sha256");
  json::append_string(out, presence.server_cert_sha256);
  if (presence.webtransport) {
    json::append_member(out, "webtransport");
    out += *presence.webtransport; // written by read_presence
  }
  out += '}';
  return out;
}

bool bracket(char c)
{
  return c == '[' || c == ']';
}

// Empty when the endpoint passes; else the refusal.
std::string check_endpoint(const direct_endpoint_t& endpoint)
{
  if (endpoint.https_port == 0 || endpoint.http_port == 0) {
    return "ports must be nonzero";
  }
  std::string_view trimmed = text::trim_white_space(endpoint.address);
  while (!trimmed.empty() && (bracket(trimmed.front()) || bracket(trimmed.back()))) {
    trimmed.remove_prefix(bracket(trimmed.front()) ? 1 : 0);
    if (!trimmed.empty() && bracket(trimmed.back())) {
      trimmed.remove_suffix(1);
    }
  }
  bool valid = false;
  if (trimmed.empty()) {
    valid = endpoint.kind == endpoint_kind_e::public_;
  } else {
    std::string host(trimmed);
    std::transform(host.begin(), host.end(), host.begin(), lower);
    valid = address::is_ipv4(host) || address::is_ipv6(host) || address::is_dns_name(host);
  }
  return valid ? std::string() : "invalid endpoint address '" + endpoint.address + "'";
}

} // namespace

std::string_view endpoint_kind_name(endpoint_kind_e kind)
{
  const auto index = static_cast<std::size_t>(kind);
  return index < kind_names.size() ? kind_names[index] : std::string_view();
}

std::string write_web_transport_info(const web_transport_info_t& info)
{
  std::string out = "{";
  json::append_member(out, "port", true);
  json::append_unsigned(out, info.port);
  json::append_member(out, "cert_sha256");
  out += '[';
  for (std::size_t i = 0; i < info.cert_sha256.size(); ++i) {
    if (i) {
      out += ',';
    }
    json::append_string(out, info.cert_sha256[i]);
  }
  out += ']';
  json::append_member(out, "not_after");
  json::append_unsigned(out, info.not_after);
  out += '}';
  return out;
}

read_result_t<web_transport_info_t> read_web_transport_info(std::string_view text)
{
  return json::read_message<web_transport_info_t>(text, [&](const json::document_t& doc) {
    const json::fields_t fields(text, doc, 0, "", {"port", "cert_sha256", "not_after"});
    web_transport_info_t info;
    info.port = static_cast<std::uint16_t>(fields.unsigned_int("port", json::U16_MAX));
    const auto items = fields.array("cert_sha256");
    for (std::size_t i = 0; i < items.size(); ++i) {
      info.cert_sha256.push_back(
          json::element_text(text, doc, items[i], fields.member_path("cert_sha256") + "[" + std::to_string(i) + "]"));
    }
    info.not_after = fields.unsigned_int("not_after", json::U64_MAX);
    return info;
  });
}

std::optional<std::string> normalize_fingerprint(std::string_view text)
{
  std::string out;
  for (const char c : text::trim_white_space(text)) {
    if (c != ':') {
      out += lower(c);
    }
  }
  const bool hex =
      std::all_of(out.begin(), out.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (out.size() != 64 || !hex) {
    return std::nullopt;
  }
  return out;
}

read_result_t<std::vector<std::uint8_t>> presence_message(std::string_view line)
{
  const std::string_view text = text::trim_white_space(line);
  auto read =
      json::read_message<presence_t>(text, [&](const json::document_t& doc) { return read_presence(text, doc); });
  if (!read.ok()) {
    return {read.error()};
  }
  const presence_t& presence = read.get();
  if (!normalize_fingerprint(presence.server_cert_sha256)) {
    return {read_error_t{"server_cert_sha256 must be 64 hex digits"}};
  }
  if (presence.endpoints.size() > MAX_ENDPOINTS) {
    return {read_error_t{"at most " + std::to_string(MAX_ENDPOINTS) + " endpoints"}};
  }
  for (const direct_endpoint_t& endpoint : presence.endpoints) {
    if (auto refusal = check_endpoint(endpoint); !refusal.empty()) {
      return {read_error_t{std::move(refusal)}};
    }
  }
  const std::string written = write_presence(presence);
  return {std::vector<std::uint8_t>(written.begin(), written.end())};
}

} // namespace link_proto
