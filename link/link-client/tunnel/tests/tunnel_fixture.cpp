#include "tunnel_fixture.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "child_process.h"

namespace tunnel_test {

using namespace link_client::tunnel;

namespace {

// The client's TLS settings are built once per process (as the program runs), and the root
// file is read then; the roots of a certificate folder are looked up by name when a handshake
// meets one not yet known. Every case's link server has a root of its own name, so each goes
// into one folder of the process's, under the name OpenSSL looks it up by. The folder is named
// before any case runs: a case without a server that makes a TLS attempt builds the settings
// too, and with the machine's own roots the later cases' servers would not be trusted.
const std::filesystem::path& system_roots() {
  static const test::temp_dir_t roots;
  static const bool pointed = [] {
    ::setenv("SSL_CERT_DIR", roots.path().c_str(), 1);
    ::setenv("SSL_CERT_FILE", (roots.path() / "none.pem").c_str(), 1);
    return true;
  }();
  (void)pointed;
  return roots.path();
}

void trust_as_system_root(const std::filesystem::path& ca_file) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  const auto& roots = system_roots();
  const std::unique_ptr<FILE, int (*)(FILE*)> in{std::fopen(ca_file.c_str(), "r"), &std::fclose};
  ASSERT_NE(in, nullptr) << ca_file;
  const std::unique_ptr<X509, void (*)(X509*)> ca{PEM_read_X509(in.get(), nullptr, nullptr, nullptr),
                                                  &X509_free};
  ASSERT_NE(ca, nullptr) << ca_file;
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08lx", X509_subject_name_hash(ca.get()));
  for (int n = 0;; ++n) {
    const auto name = roots / (std::string(hash) + "." + std::to_string(n));
    if (!std::filesystem::exists(name)) {
      std::error_code error;
      std::filesystem::copy_file(ca_file, name, error);
      ASSERT_FALSE(error) << error.message();
      return;
    }
  }
}

} // namespace

event_sink_fn event_recorder_t::sink() {
  return [this](const link_status_event_t& event) {
    {
      std::lock_guard lock(m_mutex);
      m_events.push_back(event);
    }
    m_added.notify_all();
  };
}

std::vector<link_status_event_t> event_recorder_t::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<std::string> event_recorder_t::lines() const {
  std::vector<std::string> out;
  for (const auto& event : events()) {
    out.push_back(event_line(event));
  }
  return out;
}

bool event_recorder_t::wait_count(std::size_t count, std::chrono::seconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_added.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
}

void tunnel_test_t::SetUp() {
  system_roots();
  auto loaded = link_proto::auth::load_or_create_host_key(dir_.path() / "host.key");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  key_ = loaded.key();
}

void tunnel_test_t::TearDown() {
  stop_.request_stop();
  if (keeper_.joinable()) {
    keeper_.join();
  }
}

void tunnel_test_t::start_server(nlohmann::json script) {
  if (!script.contains("known_keys")) {
    script["known_keys"] = nlohmann::json::array({key_text()});
  }
  server_.set_script(std::move(script));
  ASSERT_TRUE(server_.start()) << server_.output();
  // How a host trusts the link server's CA: as one of the system's roots.
  trust_as_system_root(server_.ca_file());
}

tunnel_url_t tunnel_test_t::url() const {
  auto url = tunnel_url(server_.server_url());
  EXPECT_EQ(url.index(), 0u);
  return std::get<0>(url);
}

std::string tunnel_test_t::key_text() const {
  return link_proto::auth::public_key_text(key_->public_key());
}

void tunnel_test_t::start_keeper(std::shared_ptr<const presence_cell_t> presence) {
  if (!presence) {
    presence = std::make_shared<presence_cell_t>();
  }
  keeper_options_t options;
  options.clock = clock_;
  options.mux_clock = mux_clock_;
  options.events = events_.sink();
  options.log = log_.fn();
  options.stop = stop_.get_token();
  keeper_ = std::thread([this, presence, options, url = url()] {
    const int status = keep_tunnel(url, *key_, presence, nullptr, options);
    {
      std::lock_guard lock(status_mutex_);
      status_ = status;
    }
    status_set_.notify_all();
  });
}

int tunnel_test_t::keeper_status() {
  std::unique_lock lock(status_mutex_);
  if (!status_set_.wait_for(lock, 60s, [&] { return status_.has_value(); })) {
    ADD_FAILURE() << "the keeper did not end";
    return -1;
  }
  return *status_;
}

disconnected_event_t tunnel_test_t::disconnected(std::size_t index) {
  if (!events_.wait_count(index + 1)) {
    ADD_FAILURE() << "no event " << index << "; log: " << ::testing::PrintToString(log_.messages());
    return {};
  }
  const auto event = events_.events().at(index);
  if (!std::holds_alternative<disconnected_event_t>(event)) {
    ADD_FAILURE() << "event " << index << " is " << event_line(event);
    return {};
  }
  return std::get<disconnected_event_t>(event);
}

void tunnel_test_t::pass_delay(const disconnected_event_t& event) {
  // The keeper sleeps towards the retry once it has printed the event.
  clock_->wait_sleepers(1);
  clock_->advance(std::chrono::milliseconds(event.retry_in_ms + 1));
}

} // namespace tunnel_test
