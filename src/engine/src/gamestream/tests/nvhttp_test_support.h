#pragma once
// Shared by the host service's tests: a scratch folder, the engine configuration pointed at
// it and at loopback ports, log capture, and small XML and process helpers.

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"
#include "config/config.h"
#include "core/crypto.h"
#include "net/httpcommon.h"
#include "testing/log_capture.h"
#include "core/logging.h"

namespace nvtest {

inline std::string read_file(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out{path, std::ios::binary | std::ios::trunc};
  out << text;
}

// Every log record made while it lives.
using log_capture_t = ::test::log_capture_t;

// A base port whose HTTPS neighbour (base - 5) and stream ports are this process's alone.
inline std::uint16_t free_base_port() { return static_cast<std::uint16_t>(::test::free_base_port()); }

// The engine's records pointed at a scratch folder, restored afterwards.
class config_fixture_t : public ::testing::Test {
protected:
  void SetUp() override {
    saved_nvhttp_ = config::nvhttp;
    saved_brindlow_ = config::brindlow;
    saved_stream_ = config::stream;
    std::string pattern = (std::filesystem::temp_directory_path() / "tf-h13-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    config::nvhttp.file_state = (dir_ / "state.json").string();
    config::brindlow.credentials_file = config::nvhttp.file_state;
    config::nvhttp.pkey = (dir_ / "key.pem").string();
    config::nvhttp.cert = (dir_ / "cert.pem").string();
    config::nvhttp.brindlow_name = "test-host";
    config::nvhttp.external_ip.clear();
    config::brindlow.flags.reset();
    config::brindlow.address_family = "ipv4";
    config::brindlow.bind_address = "127.0.0.1";
    config::stream.ping_timeout = std::chrono::milliseconds{10000};
    config::stream.warp_overscan_percent = 0;
  }
  void TearDown() override {
    config::nvhttp = saved_nvhttp_;
    config::brindlow = saved_brindlow_;
    config::stream = saved_stream_;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;

private:
  config::nvhttp_t saved_nvhttp_;
  config::brindlow_t saved_brindlow_;
  config::stream_t saved_stream_;
};

inline boost::property_tree::ptree parse_xml(const std::string& text) {
  boost::property_tree::ptree tree;
  std::istringstream in{text};
  boost::property_tree::read_xml(in, tree);
  return tree;
}

struct run_result_t {
  int status = -1;
  std::string output;
};

// Runs a shell command, standard error folded into the output.
inline run_result_t run(const std::string& command) {
  run_result_t result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    return result;
  }
  std::array<char, 4096> chunk;
  while (auto n = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
    result.output.append(chunk.data(), n);
  }
  result.status = ::pclose(pipe);
  return result;
}

} // namespace nvtest
