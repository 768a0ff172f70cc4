// Running the network check: one UDP socket per address family on a private I/O context,
// on the caller's thread.

#include "net/webrtc_netcheck.h"

#include <algorithm>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace webrtc_netcheck {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using clock_f = std::function<std::chrono::steady_clock::time_point()>;

constexpr const char* no_port_error =
    "No free port in the viewer's UDP range for this address family";

struct pending_t {
  std::size_t probe;
  udp::endpoint target;
  transaction_id_t id;
  std::optional<std::chrono::steady_clock::time_point> first_sent;
};

struct family_t {
  bool ipv6 = false;
  std::unique_ptr<udp::socket> socket; // null: no free port
  std::vector<pending_t> pending;
  std::array<std::uint8_t, 1500> buffer{};
  udp::endpoint from;
};

std::unique_ptr<udp::socket> open_socket(asio::io_context& io, bool ipv6, std::uint16_t port_min,
                                         std::uint16_t port_max) {
  for (unsigned port = port_min; port <= port_max && port_min <= port_max; ++port) {
    auto socket = std::make_unique<udp::socket>(io);
    boost::system::error_code ec;
    socket->open(ipv6 ? udp::v6() : udp::v4(), ec);
    if (ec) {
      return nullptr;
    }
    if (ipv6) {
      socket->set_option(asio::ip::v6_only{true}, ec);
    }
    const auto any = ipv6 ? asio::ip::address{asio::ip::address_v6::any()}
                          : asio::ip::address{asio::ip::address_v4::any()};
    socket->bind({any, static_cast<std::uint16_t>(port)}, ec);
    if (!ec) {
      return socket;
    }
  }
  return nullptr;
}

void send_all(family_t& family, std::vector<probe_t>& probes, const clock_f& now) {
  for (auto& p : family.pending) {
    auto& probe = probes[p.probe];
    if (probe.mapped) {
      continue;
    }
    const auto request = binding_request(p.id);
    boost::system::error_code ec;
    family.socket->send_to(asio::buffer(request), p.target, 0, ec);
    if (ec) {
      probe.error = family.ipv6 ? "This PC has no IPv6 route to the internet" : "Could not send";
    }
    if (!p.first_sent) {
      p.first_sent = now();
    }
  }
}

void receive(family_t& family, std::vector<probe_t>& probes, const clock_f& now) {
  family.socket->async_receive_from(
      asio::buffer(family.buffer), family.from,
      [&family, &probes, &now](const boost::system::error_code& ec, std::size_t size) {
        if (ec) {
          return;
        }
        const std::span<const std::uint8_t> datagram{family.buffer.data(), size};
        for (auto& p : family.pending) {
          auto& probe = probes[p.probe];
          if (probe.mapped) {
            continue;
          }
          if (auto mapped = parse_binding_response(datagram, p.id)) {
            probe.mapped = *mapped;
            probe.error.clear();
            if (p.first_sent) {
              probe.rtt_ms = static_cast<std::int32_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(now() - *p.first_sent)
                      .count());
            }
            break;
          }
        }
        receive(family, probes, now);
      });
}

} // namespace

std::vector<probe_t> run(const webrtc_transport::ice_config_t& config, std::uint16_t port_min,
                         std::uint16_t port_max, std::chrono::milliseconds timeout,
                         const clock_f& now) {
  asio::io_context io;
  std::array<family_t, 2> families;
  families[0].socket = open_socket(io, false, port_min, port_max);
  families[1].ipv6 = true;
  families[1].socket = open_socket(io, true, port_min, port_max);

  std::vector<probe_t> probes;
  udp::resolver resolver{io};
  for (auto& family : families) {
    for (const auto& server : config.stun_servers) {
      auto& probe = probes.emplace_back();
      probe.server = server.url();
      probe.ipv6 = family.ipv6;
      if (!family.socket) {
        probe.error = no_port_error;
        continue;
      }
      if (server.secure) {
        probe.error = "STUN over TLS is not tested";
        continue;
      }
      // Not limited to configured families: a loopback-only IPv6 still gets its probe, and a
      // missing route shows as a send error.
      boost::system::error_code ec;
      const auto results =
          resolver.resolve(family.ipv6 ? udp::v6() : udp::v4(), server.host,
                           std::to_string(server.port), udp::resolver::numeric_service, ec);
      if (ec || results.empty()) {
        probe.error =
            family.ipv6 ? "No IPv6 address for this server" : "Could not resolve this server";
        continue;
      }
      const auto id = new_transaction_id();
      if (!id) {
        // A guessable id would let anyone forge the answer: no probe at all.
        probe.error = family.ipv6 ? "This PC has no IPv6 route to the internet" : "Could not send";
        continue;
      }
      family.pending.push_back({probes.size() - 1, results.begin()->endpoint(), *id, std::nullopt});
    }
  }

  for (auto& family : families) {
    if (family.socket) {
      receive(family, probes, now);
    }
  }
  for (auto& family : families) {
    if (family.socket) {
      send_all(family, probes, now);
    }
  }

  // The time-out counts from just after the first sends; the repeat goes at half of it.
  const auto start = now();
  const auto repeat_at = start + std::chrono::milliseconds{timeout.count() / 2};
  const auto deadline = start + timeout;
  bool repeated = false;
  const bool waiting = std::any_of(families.begin(), families.end(),
                                   [](const family_t& f) { return !f.pending.empty(); });
  for (auto t = start; waiting && t < deadline; t = now()) {
    if (!repeated && t >= repeat_at) {
      repeated = true;
      for (auto& family : families) {
        if (family.socket) {
          send_all(family, probes, now);
        }
      }
    }
    const auto wait = std::min<std::chrono::steady_clock::duration>(
        (repeated ? deadline : repeat_at) - t, std::chrono::milliseconds{10});
    io.run_for(wait);
    if (io.stopped()) {
      io.restart();
    }
  }

  for (auto& family : families) {
    for (const auto& p : family.pending) {
      auto& probe = probes[p.probe];
      if (!probe.mapped && probe.error.empty()) {
        probe.error = "No answer";
      }
    }
    if (family.socket) {
      boost::system::error_code ec;
      family.socket->close(ec);
    }
  }
  // Run the cancelled receives' handlers before the families go away.
  io.restart();
  io.poll();
  return probes;
}

} // namespace webrtc_netcheck
