// The paired-client registry, its state file and the client certificate checks.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/ip/address.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "config/config.h"
#include "net/httpcommon.h"
#include "core/file_handler.h"
#include "core/logging.h"
#include "net/network.h"
#include "gamestream/nvhttp_internal.h"
#include "stream/rtsp.h"
#include "core/uuid.h"

namespace nvhttp {

namespace fs = std::filesystem;

client_t client_root;
crypto::cert_chain_t cert_chain;
std::map<http_server::endpoint_t, verified_connection_t> verified_connections;

std::mutex& client_auth_mutex() {
  static std::mutex m;
  return m;
}

std::mutex& client_change_mutex() {
  static std::mutex m;
  return m;
}

std::uint32_t normalize_permissions(std::uint32_t bits) {
  const bool point_draw = (bits & client_perm::point_draw) == client_perm::point_draw;
  return bits & (point_draw ? 0x3FFu : 0xFFu);
}

bool can_stream(std::uint32_t bits) {
  return (bits & (client_perm::launch | client_perm::join)) != 0;
}

namespace {

// A whole signed 64-bit integer in 0 .. 2^32 - 1.
std::optional<std::uint32_t> parse_u32_text(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  try {
    std::size_t used = 0;
    const long long value = std::stoll(text, &used, 10);
    if (used != text.size() || value < 0 || value > 0xFFFFFFFFLL) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
  } catch (...) {
    return std::nullopt;
  }
}

std::string new_uuid() {
  return uuid_util::uuid_t::generate().string();
}

bool same_cert(X509* a, X509* b) {
  return a && b && X509_cmp(a, b) == 0;
}

} // namespace

std::uint32_t read_persisted_permissions(const std::string& stored_text, bool present) {
  if (!present) {
    return client_perm::record_default;
  }
  if (auto value = parse_u32_text(stored_text)) {
    return normalize_permissions(*value);
  }
  TF_LOG(warning) << "Invalid persisted client permissions; granting none";
  return 0;
}

void load_state() {
  const std::string path = config::nvhttp.file_state;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    TF_LOG(info) << "File " << path << " doesn't exist";
    http::unique_id = new_uuid();
    return;
  }

  pt::ptree tree;
  try {
    pt::read_json(path, tree);
  } catch (const std::exception& e) {
    TF_LOG(error) << "Couldn't read " << path << ": " << e.what();
    return;
  }

  auto unique_id = tree.get_optional<std::string>("root.uniqueid");
  if (!unique_id) {
    http::unique_id = new_uuid();
    return;
  }
  http::unique_id = *unique_id;

  std::vector<named_cert_t> records;
  if (auto devices = tree.get_child_optional("root.devices")) {
    for (const auto& [_, device] : *devices) {
      if (!device.get_child_optional("uniqueid")) {
        TF_LOG(warning) << "Skipping a stored device without a uniqueid";
        continue;
      }
      if (auto certs = device.get_child_optional("certs")) {
        for (const auto& [__, cert] : *certs) {
          named_cert_t record;
          record.cert = cert.data();
          record.uuid = new_uuid();
          record.enabled = true;
          record.permissions = client_perm::legacy_default;
          records.push_back(std::move(record));
        }
      }
    }
  }

  if (auto named = tree.get_child_optional("root.named_devices")) {
    std::uint32_t grant = client_perm::rewind | client_perm::clips;
    if (auto stored = tree.get_optional<std::string>("root.permission_bits")) {
      if (auto value = parse_u32_text(*stored)) {
        grant &= ~*value;
      }
    }
    for (const auto& [_, element] : *named) {
      auto name = element.get_optional<std::string>("name");
      auto cert = element.get_optional<std::string>("cert");
      auto uuid = element.get_optional<std::string>("uuid");
      if (!name || !cert || !uuid) {
        TF_LOG(warning) << "Skipping a stored paired client without name, cert or uuid";
        continue;
      }
      named_cert_t record;
      record.name = *name;
      record.cert = *cert;
      record.uuid = *uuid;
      const auto enabled = element.get<std::string>("enabled", "");
      record.enabled = !(enabled == "false" || enabled == "0");
      record.cloud_id = element.get<std::string>("cloud_id", "");
      auto permissions = element.get_optional<std::string>("permissions");
      record.permissions =
          read_persisted_permissions(permissions.value_or(""), permissions.has_value());
      if (can_stream(record.permissions)) {
        record.permissions |= grant;
      }
      records.push_back(std::move(record));
    }
  }

  for (auto& record : records) {
    if (auto canonical = canonical_certificate_pem(record.cert); !canonical.empty()) {
      record.cert = std::move(canonical);
    }
  }

  std::lock_guard lg{client_auth_mutex()};
  client_root.named_devices = std::move(records);
  rebuild_client_cert_chain();
}

void save_state() {
  if (config::brindlow.flags[config::flag::fresh_state]) {
    return;
  }
  const std::string path = config::nvhttp.file_state;
  pt::ptree tree;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec)) || fs::exists(path, ec)) {
    try {
      pt::read_json(path, tree);
    } catch (const std::exception& e) {
      // Never overwrite what we cannot read: it may hold the web-interface credentials.
      TF_LOG(error) << "Couldn't read " << path << ": " << e.what();
      return;
    }
  }
  tree.erase("root");

  pt::ptree root;
  root.put("uniqueid", http::unique_id);
  root.put("permission_bits", client_perm::all);
  pt::ptree devices;
  for (const auto& record : client_root.named_devices) {
    if (!record.session_guest_id.empty()) {
      continue;
    }
    pt::ptree node;
    node.put("name", record.name);
    node.put("cert", record.cert);
    node.put("uuid", record.uuid);
    node.put("enabled", record.enabled ? "true" : "false");
    node.put("permissions", record.permissions);
    if (!record.cloud_id.empty()) {
      node.put("cloud_id", record.cloud_id);
    }
    devices.push_back({"", std::move(node)});
  }
  if (devices.empty()) {
    root.put("named_devices", "");
  } else {
    root.add_child("named_devices", std::move(devices));
  }
  tree.add_child("root", std::move(root));

  std::ostringstream out;
  try {
    pt::write_json(out, tree, true);
  } catch (const std::exception& e) {
    TF_LOG(error) << "Couldn't write " << path << ": " << e.what();
    return;
  }
  if (auto failure = file_handler::write_file_atomic(path, out.str(), 0600); !failure.empty()) {
    TF_LOG(error) << "Couldn't write " << path << ": " << failure;
  }
}

void rebuild_client_cert_chain() {
  cert_chain.clear();
  for (const auto& record : client_root.named_devices) {
    if (!record.enabled) {
      continue;
    }
    auto cert = crypto::x509(record.cert);
    if (!cert) {
      TF_LOG(warning) << "Ignoring invalid paired-client certificate";
      continue;
    }
    cert_chain.add(std::move(cert));
  }
}

std::uint32_t apply_client_permissions(const std::string& cert, bool enabled, std::uint32_t bits) {
  if (enabled && can_stream(bits)) {
    rtsp_stream::update_permissions_by_cert(cert, bits);
    return 0;
  }
  return static_cast<std::uint32_t>(rtsp_stream::terminate_sessions_by_cert(cert));
}

std::string add_authorized_client(const std::string& name, std::string cert, std::uint32_t bits) {
  auto parsed = crypto::x509(cert);
  if (!parsed) {
    return {};
  }
  named_cert_t record;
  record.name = name;
  record.cert = crypto::pem(parsed);
  record.uuid = new_uuid();
  record.enabled = true;
  record.permissions = normalize_permissions(bits);

  std::lock_guard change{client_change_mutex()};
  bool session_replaced = false;
  bool repaired = false;
  {
    std::lock_guard auth{client_auth_mutex()};
    auto& list = client_root.named_devices;
    for (auto it = list.begin(); it != list.end();) {
      auto existing = crypto::x509(it->cert);
      if (!same_cert(existing.get(), parsed.get())) {
        ++it;
        continue;
      }
      if (!it->session_guest_id.empty()) {
        session_replaced = true;
      } else {
        // A client paired again never gains access it did not have.
        record.permissions &= it->permissions;
        repaired = true;
      }
      it = list.erase(it);
    }
    list.push_back(record);
    rebuild_client_cert_chain();
    save_state();
  }

  if (session_replaced) {
    TF_LOG(info) << "Paired client " << name
                 << " replaces a share-link session pairing; its streams end";
    rtsp_stream::terminate_sessions_by_cert(record.cert);
  } else if (repaired) {
    TF_LOG(info) << "Re-paired client " << name
                 << " keeps only its existing access: " << record.permissions;
    apply_client_permissions(record.cert, true, record.permissions);
  }
  return record.uuid;
}

std::pair<bool, std::uint32_t> update_client(const std::string& uuid, std::optional<bool> enabled,
                                             std::optional<std::uint32_t> bits) {
  std::lock_guard change{client_change_mutex()};
  std::string cert;
  bool now_enabled = false;
  bool bits_changed = false;
  std::uint32_t now_bits = 0;
  {
    std::lock_guard auth{client_auth_mutex()};
    auto& list = client_root.named_devices;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.uuid == uuid; });
    if (it == list.end()) {
      return {false, 0};
    }
    if (bits) {
      const auto normalized = normalize_permissions(*bits);
      bits_changed = normalized != it->permissions;
      it->permissions = normalized;
    }
    if (enabled) {
      it->enabled = *enabled;
      rebuild_client_cert_chain();
    }
    cert = it->cert;
    now_enabled = it->enabled;
    now_bits = it->permissions;
    save_state();
  }
  if (now_enabled && can_stream(now_bits)) {
    if (bits_changed) {
      rtsp_stream::update_permissions_by_cert(cert, now_bits);
    }
    return {true, 0};
  }
  return {true, static_cast<std::uint32_t>(rtsp_stream::terminate_sessions_by_cert(cert))};
}

bool set_client_enabled(const std::string& uuid, bool enabled) {
  return update_client(uuid, enabled, std::nullopt).first;
}

bool set_client_permissions(const std::string& uuid, std::uint32_t bits) {
  return update_client(uuid, std::nullopt, bits).first;
}

std::pair<bool, std::uint32_t> unpair_client(const std::string& uuid) {
  std::lock_guard change{client_change_mutex()};
  std::vector<std::string> removed;
  {
    std::lock_guard auth{client_auth_mutex()};
    auto& list = client_root.named_devices;
    for (auto it = list.begin(); it != list.end();) {
      if (it->uuid == uuid) {
        removed.push_back(it->cert);
        it = list.erase(it);
      } else {
        ++it;
      }
    }
    rebuild_client_cert_chain();
    save_state();
  }
  std::uint32_t ended = 0;
  for (const auto& cert : removed) {
    ended += static_cast<std::uint32_t>(rtsp_stream::terminate_sessions_by_cert(cert));
  }
  return {!removed.empty(), ended};
}

std::pair<bool, std::uint32_t> unpair_cloud_client(const std::string& cloud_id) {
  if (cloud_id.empty()) {
    return {false, 0};
  }
  std::vector<std::string> uuids;
  {
    std::lock_guard auth{client_auth_mutex()};
    for (const auto& record : client_root.named_devices) {
      if (record.cloud_id == cloud_id) {
        uuids.push_back(record.uuid);
      }
    }
  }
  bool any = false;
  std::uint32_t ended = 0;
  for (const auto& uuid : uuids) {
    auto [removed, count] = unpair_client(uuid);
    any = any || removed;
    ended += count;
  }
  return {any, ended};
}

std::string pair_cloud_client(const std::string& name, const std::string& cert, std::uint32_t bits,
                              const std::string& cloud_id) {
  auto parsed = crypto::x509(cert);
  if (!parsed) {
    return {};
  }
  std::string existing_uuid;
  {
    std::lock_guard change{client_change_mutex()};
    std::lock_guard auth{client_auth_mutex()};
    for (auto& record : client_root.named_devices) {
      auto stored = crypto::x509(record.cert);
      if (!same_cert(stored.get(), parsed.get())) {
        continue;
      }
      if (!record.session_guest_id.empty()) {
        TF_LOG(warning) << "Kestrove Player " << name
                        << " is paired for a share-link session; not pairing it for cloud guest "
                        << cloud_id;
        return {};
      }
      record.name = name;
      record.cloud_id = cloud_id;
      existing_uuid = record.uuid;
      save_state();
      break;
    }
  }
  if (!existing_uuid.empty()) {
    update_client(existing_uuid, true, bits);
    return existing_uuid;
  }
  auto uuid = add_authorized_client(name, cert, bits);
  if (uuid.empty()) {
    return uuid;
  }
  std::lock_guard change{client_change_mutex()};
  std::lock_guard auth{client_auth_mutex()};
  for (auto& record : client_root.named_devices) {
    if (record.uuid == uuid) {
      record.cloud_id = cloud_id;
      save_state();
      break;
    }
  }
  TF_LOG(info) << "Paired Kestrove Player " << name << " for cloud guest " << cloud_id;
  return uuid;
}

void erase_all_clients() {
  std::lock_guard change{client_change_mutex()};
  std::vector<named_cert_t> removed;
  {
    std::lock_guard auth{client_auth_mutex()};
    removed = std::exchange(client_root.named_devices, {});
    cert_chain.clear();
    save_state();
  }
  for (const auto& record : removed) {
    rtsp_stream::terminate_sessions_by_cert(record.cert);
  }
}

nlohmann::json get_all_clients() {
  auto list = nlohmann::json::array();
  std::lock_guard auth{client_auth_mutex()};
  for (const auto& record : client_root.named_devices) {
    list.push_back({{"name", record.name},
                    {"uuid", record.uuid},
                    {"enabled", record.enabled},
                    {"permissions", record.permissions},
                    {"cloud_id", record.cloud_id.empty() ? nlohmann::json(nullptr)
                                                         : nlohmann::json(record.cloud_id)},
                    {"session", !record.session_guest_id.empty()}});
  }
  return list;
}

std::optional<std::uint32_t> parse_client_permissions(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= 0xFFFFFFFFULL) {
      return normalize_permissions(static_cast<std::uint32_t>(v));
    }
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0 && v <= 0xFFFFFFFFLL) {
      return normalize_permissions(static_cast<std::uint32_t>(v));
    }
  }
  return std::nullopt;
}

std::string get_cert_by_uuid(const std::string& uuid) {
  std::lock_guard auth{client_auth_mutex()};
  for (const auto& record : client_root.named_devices) {
    if (record.uuid == uuid) {
      return record.cert;
    }
  }
  return {};
}

std::string get_cloud_id_by_cert(const std::string& cert) {
  std::lock_guard auth{client_auth_mutex()};
  for (const auto& record : client_root.named_devices) {
    if (record.cert == cert) {
      return record.cloud_id;
    }
  }
  return {};
}

std::string server_cert_pem() {
  return conf_intern.servercert;
}

// --- certificate checks ---------------------------------------------------------------------

std::string canonical_certificate_pem(std::string_view pem) {
  auto cert = crypto::x509(pem);
  return cert ? crypto::pem(cert) : std::string{};
}

const named_cert_t* find_client_by_cert(const std::string& pem) {
  for (const auto& record : client_root.named_devices) {
    if (record.cert == pem) {
      return &record;
    }
  }
  return nullptr;
}

bool is_client_enabled(X509* cert) {
  bool matched = false;
  for (const auto& record : client_root.named_devices) {
    auto stored = crypto::x509(record.cert);
    if (!stored || !same_cert(stored.get(), cert)) {
      continue;
    }
    if (matched || !record.enabled) {
      return false;
    }
    matched = true;
  }
  return matched;
}

std::optional<std::string> verify_client_certificate(X509* cert) {
  if (auto reason = cert_chain.verify(cert)) {
    return reason;
  }
  if (!is_client_enabled(cert)) {
    return std::string{"Client certificate identity is not enabled"};
  }
  return std::nullopt;
}

int verify_client_connection(X509* cert, const http_server::endpoint_t& peer,
                             std::chrono::steady_clock::time_point now) {
  std::lock_guard auth{client_auth_mutex()};
  std::erase_if(verified_connections, [&](const auto& entry) {
    return now - entry.second.verified_at > verified_connection_lifetime;
  });
  verified_connections.erase(peer);

  if (auto reason = verify_client_certificate(cert)) {
    TF_LOG(warning) << "SSL Verification error :: " << *reason;
    return 0;
  }
  auto pem = crypto::pem(cert);
  const auto* record = find_client_by_cert(pem);
  if (!record || !record->enabled) {
    TF_LOG(info) << "Client is disabled -- denied";
    return 0;
  }
  verified_connections.emplace(peer, verified_connection_t{std::move(pem), now});
  return 1;
}

std::string verified_cert_of(const http_server::endpoint_t& peer) {
  std::lock_guard auth{client_auth_mutex()};
  auto it = verified_connections.find(peer);
  return it == verified_connections.end() ? std::string{} : it->second.cert;
}

bool session_client_connection(const http_server::endpoint_t& peer) {
  std::lock_guard auth{client_auth_mutex()};
  auto it = verified_connections.find(peer);
  if (it == verified_connections.end()) {
    return false;
  }
  const auto* record = find_client_by_cert(it->second.cert);
  return record && !record->session_guest_id.empty();
}

bool paired_client_address(const std::string& address, std::chrono::steady_clock::time_point now) {
  std::lock_guard auth{client_auth_mutex()};
  for (const auto& [peer, verified] : verified_connections) {
    if (now - verified.verified_at > verified_connection_lifetime) {
      continue;
    }
    boost::system::error_code ec;
    const auto parsed = boost::asio::ip::make_address(peer.address, ec);
    if (ec || net::addr_to_normalized_string(parsed) != address) {
      continue;
    }
    if (const auto* record = find_client_by_cert(verified.cert); record && record->enabled) {
      return true;
    }
  }
  return false;
}

void verified_connections_for_tests_clear() {
  std::lock_guard auth{client_auth_mutex()};
  verified_connections.clear();
}

int verify_hook(ssl_st* ssl, const http_server::endpoint_t& peer) {
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (!cert) {
    TF_LOG(info) << "unknown -- denied";
    return 0;
  }
  const int verified = verify_client_connection(cert, peer);
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
  TF_LOG(debug) << subject << " -- " << (verified ? "verified" : "denied");
  X509_free(cert);
  return verified;
}

} // namespace nvhttp
