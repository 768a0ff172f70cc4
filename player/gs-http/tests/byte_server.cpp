#include "byte_server.h"

#include <csignal>
#include <fstream>
#include <thread>

namespace test {

byte_server_t::byte_server_t(std::vector<reply_t> replies, int family, std::optional<tls_t> tls) {
  std::vector<std::string> args{TF_BYTE_SERVER_SCRIPT, dir_.path().string(),
                                std::to_string(family)};
  if (tls) {
    args.insert(args.end(), {"--tls", tls->cert_file, tls->key_file});
  }
  int n = 0;
  for (const auto& reply : replies) {
    if (reply.kind == reply_t::kind_e::close) {
      args.emplace_back("close");
      continue;
    }
    const auto file = dir_.path() / ("reply-" + std::to_string(n++));
    std::ofstream{file, std::ios::binary} << reply.bytes;
    args.push_back((reply.kind == reply_t::kind_e::early ? "early:" : "") + file.string());
  }
  process_.emplace("/usr/bin/python3", args, std::vector<std::string>{}, dir_.path() / "out");
  const auto port_file = dir_.path() / "port";
  for (int i = 0; i < 500 && port_ == 0; ++i) {
    std::ifstream in{port_file};
    int port = 0;
    if (in >> port) {
      port_ = static_cast<std::uint16_t>(port);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
  }
}

byte_server_t::~byte_server_t() {
  if (process_ && !done_) {
    process_->signal(SIGTERM);
    process_->wait(std::chrono::seconds{10});
  }
}

std::string byte_server_t::request(int i) const {
  const auto path = dir_.path() / ("request-" + std::to_string(i));
  return std::filesystem::exists(path) ? read_text(path) : std::string{};
}

int byte_server_t::connections() const {
  const auto path = dir_.path() / "connections";
  if (!std::filesystem::exists(path)) {
    return 0;
  }
  std::ifstream in{path};
  int count = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++count;
  }
  return count;
}

bool byte_server_t::wait_done(std::chrono::milliseconds timeout) {
  done_ = process_ && process_->wait(timeout).has_value();
  return done_;
}

} // namespace test
