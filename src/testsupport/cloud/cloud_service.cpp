#include "cloud_service.h"

#include <atomic>
#include <cctype>
#include <thread>

namespace test {

fake_cloud_service_t::fake_cloud_service_t(std::optional<tls_files_t> tls) : tls_(std::move(tls)) {
  std::vector<std::string> env{"NODE_PATH=/usr/share/nodejs"};
  if (tls_) {
    env.push_back("FAKE_CLOUD_TLS_KEY=" + tls_->key.string());
    env.push_back("FAKE_CLOUD_TLS_CERT=" + tls_->cert.string());
  }
  const std::string prefix = tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:";
  process_ = std::make_unique<child_process_t>(TF_NODE, std::vector<std::string>{TF_FAKE_CLOUD_SCRIPT},
                                               env, folder_.path() / "fake_cloud.log");
  if (!process_->wait_for_output(prefix, std::chrono::seconds{30})) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
  while (std::chrono::steady_clock::now() < deadline) {
    // The fake prints its origin on a line of its own once it listens.
    const auto text = process_->output();
    const auto start = text.find(prefix);
    const auto end = start == std::string::npos ? start : text.find('\n', start);
    if (end != std::string::npos && end > start + prefix.size() &&
        text.find_first_not_of("0123456789", start + prefix.size()) == end) {
      url_ = text.substr(start, end - start);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
}

fake_cloud_service_t::~fake_cloud_service_t() {
  if (process_) {
    process_->stop(std::chrono::seconds{5});
  }
}

std::string fake_cloud_service_t::output() const { return process_ ? process_->output() : ""; }

nlohmann::json fake_cloud_service_t::control(const std::string& path,
                                             const nlohmann::json& body) const {
  if (!ok()) {
    return nullptr;
  }
  static std::atomic<int> next{0};
  const auto out = folder_.path() / ("control-" + std::to_string(next++) + ".json");
  std::vector<std::string> args{"-s", "--max-time", "20", "-o", out.string()};
  if (tls_) {
    args.insert(args.end(), {"--cacert", tls_->cert.string()});
  }
  if (!body.is_null()) {
    args.insert(args.end(), {"-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                             body.dump()});
  }
  args.push_back(url_ + "/_fake" + path);
  child_process_t curl("/usr/bin/curl", args, {}, folder_.path() / "curl.log");
  if (curl.wait(std::chrono::seconds{30}) != 0) {
    return nullptr;
  }
  return nlohmann::json::parse(read_text(out), nullptr, false);
}

nlohmann::json fake_cloud_service_t::world() const { return control("/world", nullptr); }

void fake_cloud_service_t::remove_device(const std::string& public_key,
                                         const std::optional<std::string>& reason,
                                         std::int64_t at) const {
  nlohmann::json body{{"public_key", public_key}};
  if (reason) {
    body["reason"] = *reason;
    body["at"] = at;
  }
  control("/remove-device", body);
}

void fake_cloud_service_t::set_features(const std::vector<std::string>& features) const {
  control("/settings", {{"features", features}});
}

void fake_cloud_service_t::set_session_lifetime(std::int64_t seconds) const {
  control("/settings", {{"session_lifetime", seconds}});
}

void fake_cloud_service_t::end_sessions() const {
  control("/end-sessions", nlohmann::json::object());
}

void fake_cloud_service_t::add_invite(const std::string& account,
                                      const nlohmann::json& invite) const {
  control("/add-invite", {{"account", account}, {"invite", invite}});
}

std::string fake_cloud_service_t::add_computer(const std::string& owner, const std::string& id,
                                               const std::string& engine_url,
                                               const std::string& owner_ticket) const {
  const auto added = control("/computer", {{"owner", owner},
                                           {"id", id},
                                           {"engine_url", engine_url},
                                           {"owner_ticket", owner_ticket}});
  return added.is_object() ? added.value("account", std::string{}) : std::string{};
}

std::string fake_cloud_service_t::sign_in_url(const std::string& account,
                                              const std::string& then) const {
  std::string escaped;
  for (const unsigned char c : then) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      escaped += static_cast<char>(c);
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      escaped += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return url_ + "/_fake/sign-in?account=" + account + "&then=" + escaped;
}

void fake_cloud_service_t::fail_next(const std::string& key, int status,
                                     const nlohmann::json& body) const {
  control("/fail-next", {{"key", key}, {"status", status}, {"body", body}});
}

void fake_cloud_service_t::push_event(const std::string& account,
                                      const nlohmann::json& event) const {
  control("/events/push", {{"account", account}, {"event", event}});
}

void fake_cloud_service_t::push_text(const std::string& account, const std::string& text) const {
  control("/events/push", {{"account", account}, {"text", text}});
}

void fake_cloud_service_t::close_sockets() const {
  control("/events/close", nlohmann::json::object());
}

void fake_cloud_service_t::drop_sockets() const {
  control("/events/drop", nlohmann::json::object());
}

void fake_cloud_service_t::refuse_sockets(bool refuse) const {
  control("/events/settings", {{"refuse", refuse}});
}

void fake_cloud_service_t::stall_sockets(bool stall) const {
  control("/events/settings", {{"stall", stall}});
}

void fake_cloud_service_t::mute_sockets(bool mute) const {
  control("/events/settings", {{"mute", mute}});
}

} // namespace test
