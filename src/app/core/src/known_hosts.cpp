#include "core/known_hosts.h"

#include "core/files.h"
#include "core/json_value.h"

#include <chrono>
#include <cstring>

namespace core {

std::string host_port(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string{host} + "]:" + std::to_string(port);
  }
  std::string key{host};
  for (auto& c : key) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key + ":" + std::to_string(port);
}

std::optional<std::map<std::string, KnownHost>> parse_known_hosts(std::string_view text) {
  const auto value = json::parse(text);
  const auto* object = value ? value->object() : nullptr;
  if (object == nullptr) {
    return std::nullopt;
  }
  std::map<std::string, KnownHost> hosts;
  for (const auto& [key, entry] : *object) {
    const auto* pin = entry.object();
    if (pin == nullptr) {
      return std::nullopt;
    }
    bool duplicate = false;
    const auto* sha = json::find_once(*pin, "sha256", duplicate);
    const auto* at = json::find_once(*pin, "confirmed_at", duplicate);
    if (duplicate || sha == nullptr || at == nullptr || sha->string() == nullptr) {
      return std::nullopt;
    }
    const auto seconds = at->unsigned_number(UINT64_MAX);
    if (!seconds) {
      return std::nullopt;
    }
    hosts[key] = KnownHost{*sha->string(), *seconds};
  }
  return hosts;
}

KnownHosts load_known_hosts(const std::filesystem::path& path) {
  KnownHosts known;
  known.path = path;
  if (const auto text = read_file(path)) {
    if (auto hosts = parse_known_hosts(*text)) {
      known.hosts = std::move(*hosts);
    }
  }
  return known;
}

std::string known_hosts_text(const std::map<std::string, KnownHost>& hosts) {
  if (hosts.empty()) {
    return "{}";
  }
  std::string text = "{\n";
  bool first = true;
  for (const auto& [key, host] : hosts) {
    if (!first) {
      text += ",\n";
    }
    first = false;
    text += "  " + json::quote(key) + ": {\n";
    text += "    \"sha256\": " + json::quote(host.sha256) + ",\n";
    text += "    \"confirmed_at\": " + std::to_string(host.confirmed_at) + "\n";
    text += "  }";
  }
  text += "\n}";
  return text;
}

std::optional<std::string> remember_known_host(AppState& state, std::string_view host,
                                               std::uint16_t port, const tls::Fingerprint& digest,
                                               bool replace_identity) {
  return state.known_hosts.with([&](KnownHosts& known) -> std::optional<std::string> {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const std::string key = host_port(host, port);
    const std::string sha = tls::to_hex(digest);
    if (const auto found = known.hosts.find(key); found != known.hosts.end()) {
      const auto recorded = tls::parse_fingerprint(found->second.sha256);
      if ((!recorded || *recorded != digest) && !replace_identity) {
        return std::string{identity_changed_error};
      }
    }
    known.hosts[key] = KnownHost{sha, static_cast<std::uint64_t>(seconds)};
    if (const auto error = replace_file(known.path, known_hosts_text(known.hosts))) {
      return "Couldn't save this computer's identity: " + error.message();
    }
    return std::nullopt;
  });
}

} // namespace core
