// One media datagram through platf::send (source address in packet information) against a
// plain sendto of the same bytes, on loopback. The receiver drains in the background so the
// socket buffer never fills.

#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/common.h"

namespace {

struct loopback_t {
  loopback_t() {
    rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(rx, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    target = sa;
    tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    drain = std::thread{[this] {
      std::vector<char> buf(2048);
      while (!stop) {
        pollfd pfd{rx, POLLIN, 0};
        if (::poll(&pfd, 1, 20) == 1) {
          ::recv(rx, buf.data(), buf.size(), 0);
        }
      }
    }};
  }
  ~loopback_t() {
    stop = true;
    drain.join();
    ::close(rx);
    ::close(tx);
  }

  int rx;
  int tx;
  std::uint16_t port;
  sockaddr_in target;
  std::atomic<bool> stop{false};
  std::thread drain;
};

void BM_platf_send(benchmark::State& state) {
  loopback_t lo;
  const auto address = boost::asio::ip::make_address("127.0.0.1");
  std::vector<char> header(16, 'h');
  std::vector<char> payload(static_cast<std::size_t>(state.range(0)), 'p');
  for (auto _ : state) {
    platf::send_info_t info{header.data(), header.size(), payload.data(), payload.size(),
                            lo.tx,         address,       lo.port,        address};
    benchmark::DoNotOptimize(platf::send(info));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(header.size() + payload.size()));
}
BENCHMARK(BM_platf_send)->Arg(1024)->Arg(1400);

// The floor: the same bytes with a plain sendto and no packet information.
void BM_sendto_baseline(benchmark::State& state) {
  loopback_t lo;
  std::vector<char> datagram(16 + static_cast<std::size_t>(state.range(0)), 'p');
  for (auto _ : state) {
    benchmark::DoNotOptimize(::sendto(lo.tx, datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&lo.target),
                                      sizeof(lo.target)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(datagram.size()));
}
BENCHMARK(BM_sendto_baseline)->Arg(1024)->Arg(1400);

} // namespace

int main(int argc, char** argv) {
  bench::pairs_reporter_t reporter{{
      {"median per 1024 B datagram: platf::send from the source address / plain sendto",
       "BM_platf_send/1024", "BM_sendto_baseline/1024", "ns"},
      {"median per 1400 B datagram: platf::send from the source address / plain sendto",
       "BM_platf_send/1400", "BM_sendto_baseline/1400", "ns"},
  }};
  return bench::run_benchmarks(argc, argv, reporter);
}
