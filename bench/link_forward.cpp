// A 256 MiB answer body forwarded through the link client: the link server's side of a tunnel
// opens the stream over an in-memory connection, the link client's multiplexer accepts it and
// its forwarding fetches the body from an HTTPS server over pinned loopback TLS and sends it
// back under the stream's flow control. Against it, in the same run, the same download
// straight from the server over loopback TLS with the same TLS settings: the floor of any
// forwarding, which must at least make that download.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include "engine_target.h"
#include "pinned_tls.h"
#include "engine_echo_server.h"
#include "tunnel_peer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace link_client::engine;
namespace asio = boost::asio;
namespace http = boost::beast::http;

constexpr std::size_t BODY = std::size_t{256} << 20;

struct setup_t {
  setup_t()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "link-forward-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    dir = pattern;
    certificate = test::make_certificate(dir, "engine");
    server = std::make_unique<test::engine_echo_server_t>(certificate);
    server->set_download(BODY);
    target = std::make_unique<engine_target_t>(asio::ip::make_address("127.0.0.1"), server->port(), certificate.cert);
    peer = std::make_unique<test::tunnel_peer_t>(*target, false);
    tls = engine_tls_config(pin_from_certificate_file(certificate.cert).pin());
  }
  ~setup_t()
  {
    peer.reset();
    server.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  test::certificate_t certificate;
  std::unique_ptr<test::engine_echo_server_t> server;
  std::unique_ptr<engine_target_t> target;
  std::unique_ptr<test::tunnel_peer_t> peer;
  std::shared_ptr<const pinned_tls_t> tls;
};

setup_t& setup()
{
  static setup_t shared;
  return shared;
}

void set_bytes(benchmark::State& state)
{
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(BODY));
}

void forward_through_tunnel(benchmark::State& state)
{
  auto& s = setup();
  for (auto _ : state) {
    const auto id = s.peer->open("GET", "/download", {{"Host", "engine"}});
    s.peer->send_end(id);
    const auto answer = s.peer->wait_done(id);
    if (!answer.ended || answer.body_size != BODY) {
      state.SkipWithError("the forwarded download was not whole");
      break;
    }
  }
  set_bytes(state);
}
BENCHMARK(forward_through_tunnel)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

// One download with a fresh connection, as each forwarded stream makes one.
std::size_t download_straight(setup_t& s)
{
  asio::io_context io;
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, const_cast<asio::ssl::context&>(s.tls->context));
  stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), s.server->port()});
  stream.lowest_layer().set_option(asio::ip::tcp::no_delay(true));
  stream.handshake(asio::ssl::stream_base::client);
  const std::string request = "GET /download HTTP/1.1\r\nHost: engine\r\n\r\n";
  asio::write(stream, asio::buffer(request));
  boost::beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);
  http::read_header(stream, buffer, parser);
  std::vector<char> chunk(32768);
  std::size_t total = 0;
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    boost::system::error_code error;
    http::read_some(stream, buffer, parser, error);
    if (error && error != http::error::need_buffer) {
      break;
    }
    total += chunk.size() - parser.get().body().size;
    benchmark::DoNotOptimize(chunk.data());
  }
  return total;
}

void download_straight_over_tls(benchmark::State& state)
{
  auto& s = setup();
  for (auto _ : state) {
    if (download_straight(s) != BODY) {
      state.SkipWithError("the straight download was not whole");
      break;
    }
  }
  set_bytes(state);
}
BENCHMARK(download_straight_over_tls)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override
  {
    print_ratio("median per 256 MiB answer body: forwarded through the tunnel / straight over loopback TLS",
                "forward_through_tunnel/", "download_straight_over_tls/", "ms");
  }
};

} // namespace

int main(int argc, char** argv)
{
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
