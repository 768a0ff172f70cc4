#include "guest_links/presence.h"

#include <mutex>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include "guest_links/detail/presence_thread.h"
#include "guest_links/link_supervisor.h"
#include "guest/player_link.h"
#include "guest/webtransport.h"
#include "net/network.h"
#include "system/upnp.h"

namespace player_link {
namespace {

struct cert_hook_t {
  std::mutex mutex;
  host_cert_f source;
};

cert_hook_t& cert_hook() {
  static cert_hook_t hook;
  return hook;
}

std::string host_cert_pem() {
  auto& hook = cert_hook();
  host_cert_f source;
  {
    std::lock_guard lock{hook.mutex};
    source = hook.source;
  }
  return source ? source() : std::string{};
}

detail::presence_thread_t& presence_thread() {
  static detail::presence_thread_t thread{
      &host_cert_pem, [](std::string line) { link_client::set_presence(std::move(line)); }};
  return thread;
}

} // namespace

namespace detail {

presence_thread_t::presence_thread_t(host_cert_f cert_source, publish_f publish,
                                     std::shared_ptr<util::wait_clock_t> clock)
    : cert_source_{std::move(cert_source)}, publish_{std::move(publish)}, clock_{std::move(clock)} {
}

presence_thread_t::~presence_thread_t() {
  stop();
}

void presence_thread_t::start() {
  std::lock_guard lock{mutex_};
  if (thread_.joinable()) {
    return;
  }
  stop_ = false;
  thread_ = std::thread{[this] { run(); }};
}

void presence_thread_t::stop() {
  {
    std::lock_guard lock{mutex_};
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void presence_thread_t::refresh() {
  {
    std::lock_guard lock{mutex_};
    refresh_ = true;
  }
  cv_.notify_all();
}

void presence_thread_t::run() {
  std::string fingerprint = cert_sha256(cert_source_());
  std::unique_lock lock{mutex_};
  while (!stop_) {
    refresh_ = false;
    lock.unlock();

    // The host service may install its certificate after this thread started; until it has,
    // each round looks again (installing it asks for a round), and once known it is kept.
    if (fingerprint.empty()) {
      fingerprint = cert_sha256(cert_source_());
    }
    auto endpoints = current_endpoints();
    webtransport::set_endpoints(endpoints);
    publish_(presence_line(endpoints, fingerprint, webtransport::current_presence_json()));

    lock.lock();
    clock_->wait_until(lock, cv_, clock_->now() + period, [this] { return stop_ || refresh_; });
  }
}

} // namespace detail

void set_host_cert_source(host_cert_f source) {
  {
    auto& hook = cert_hook();
    std::lock_guard lock{hook.mutex};
    hook.source = std::move(source);
  }
  refresh();
}

std::vector<endpoint_t> current_endpoints() {
  namespace ip = boost::asio::ip;
  static const auto ipv4_probe = ip::make_address("1.1.1.1");
  static const auto ipv6_probe = ip::make_address("2606:4700:4700::1111");
  const auto upnp_status = upnp::status();
  network_view_t view;
  view.ipv4_route_address = route_address(ipv4_probe);
  view.ipv6_route_address = route_address(ipv6_probe);
  view.tailnet_address = net::tailnet_address();
  view.upnp_mapped = upnp_status.all_mapped;
  view.upnp_external_address = upnp_status.external_address;
  return build_endpoints(view, net::map_port(-5), net::map_port(0));
}

void start() {
  presence_thread().start();
}

void stop() {
  presence_thread().stop();
}

void refresh() {
  presence_thread().refresh();
}

} // namespace player_link
