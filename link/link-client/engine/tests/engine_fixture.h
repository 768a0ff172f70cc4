#pragma once
// One echo server with its own certificate, a target pinned to that certificate's file, and a
// tunnel whose link client forwards to it.

#include "engine_echo_server.h"
#include "tunnel_peer.h"

#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace link_client::engine::test {

inline std::filesystem::path make_temp_dir()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "link-engine-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  return pattern;
}

// Bytes that differ from their neighbours, so a piece out of place shows.
inline std::string sample_bytes(std::size_t size)
{
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  }
  return bytes;
}

class engine_fixture_t : public ::testing::Test {
protected:
  void SetUp() override
  {
    dir = make_temp_dir();
    certificate = make_certificate(dir, "engine");
    std::filesystem::copy_file(certificate.cert, pinned_file());
    server = std::make_unique<engine_echo_server_t>(certificate);
    target = std::make_unique<engine_target_t>(boost::asio::ip::make_address("127.0.0.1"), server->port(),
                                               pinned_file());
    peer = std::make_unique<tunnel_peer_t>(*target);
  }
  void TearDown() override
  {
    EXPECT_EQ(peer->failures(), std::vector<std::string>{});
    peer.reset();
    server.reset();
    target.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path pinned_file() const { return dir / "pinned.crt"; }

  std::filesystem::path dir;
  certificate_t certificate;
  std::unique_ptr<engine_echo_server_t> server;
  std::unique_ptr<engine_target_t> target;
  std::unique_ptr<tunnel_peer_t> peer;
};

} // namespace link_client::engine::test
