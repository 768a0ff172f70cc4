#include "rtsp_server.h"

#include <csignal>
#include <fstream>
#include <sstream>

#include "reference_enet.h"

namespace test {

std::string describe_sdp(int encryption_supported, int encryption_requested, bool hevc, bool av1) {
  std::string body = "a=x-bl-general.featureFlags:3\n";
  body += "a=x-bl-general.encryptionSupported:" + std::to_string(encryption_supported) + "\n";
  body += "a=x-bl-general.encryptionRequested:" + std::to_string(encryption_requested) + "\n";
  body += "a=x-nv-video[0].refPicInvalidation:1\n";
  if (hevc) {
    body += "sprop-parameter-sets=AAAAAU\n";
  }
  if (av1) {
    body += "a=rtpmap:98 AV1/90000\n";
  }
  body += "a=fmtp:97 surround-params=21101\n";
  body += "a=fmtp:97 surround-params=642014523\n";
  body += "a=fmtp:97 surround-params=660012345\n";
  body += "a=fmtp:97 surround-params=85301245673\n";
  body += "a=fmtp:97 surround-params=88001234567\n";
  return body;
}

rtsp_server_t::rtsp_server_t(const options_t& options) {
  const auto describe = dir_.path() / "describe.sdp";
  std::ofstream{describe, std::ios::binary} << options.describe;
  std::vector<std::string> args{TF_RTSP_SERVER_SCRIPT, dir_.path().string(), "--describe",
                                describe.string(),     "--session",          options.session,
                                "--control-port",      std::to_string(options.control_port)};
  if (options.key_hex) {
    args.insert(args.end(), {"--key", *options.key_hex});
  }
  if (options.listen_after_seconds > 0) {
    args.insert(args.end(), {"--listen-after", std::to_string(options.listen_after_seconds)});
  }
  for (const auto& rule : options.rules) {
    args.insert(args.end(), {"--rule", rule});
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

rtsp_server_t::~rtsp_server_t() {
  if (process_) {
    process_->signal(SIGTERM);
    process_->wait(std::chrono::seconds{10});
  }
}

std::vector<std::string> rtsp_server_t::requests() const {
  std::vector<std::string> out;
  for (int i = 0;; ++i) {
    const auto path = dir_.path() / ("request-" + std::to_string(i));
    if (!std::filesystem::exists(path)) {
      return out;
    }
    out.push_back(read_text(path));
  }
}

std::uint32_t rtsp_server_t::sequence(int i) const {
  std::ifstream in{dir_.path() / ("sequence-" + std::to_string(i))};
  std::uint32_t n = 0;
  in >> n;
  return n;
}

struct enet_rtsp_server_t::impl_t {
  std::unique_ptr<enet_reference::host_t> host;
};

enet_rtsp_server_t::enet_rtsp_server_t(std::string describe)
    : describe_{std::move(describe)}, impl_{std::make_unique<impl_t>()} {
  std::string why;
  if (!enet_reference::available(&why)) {
    return;
  }
  impl_->host = enet_reference::host_t::create(true, 4, 255);
  if (!impl_->host) {
    return;
  }
  port_ = impl_->host->port();
  thread_ = std::thread{[this] { run(); }};
}

enet_rtsp_server_t::~enet_rtsp_server_t() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
}

void enet_rtsp_server_t::run() {
  auto& host = *impl_->host;
  std::optional<std::string> pending; // a request whose payload is still to come
  while (!stop_) {
    enet_reference::event_t event;
    if (host.service(event, 20) <= 0) {
      continue;
    }
    if (event.kind == enet_reference::event_kind_e::connect) {
      std::lock_guard lock{mutex_};
      // The reference host reports the connect data; the channel count is what it accepted.
      connects_.emplace_back(0, event.data);
      continue;
    }
    if (event.kind == enet_reference::event_kind_e::disconnect) {
      disconnected_ = true;
      continue;
    }
    if (event.kind != enet_reference::event_kind_e::receive) {
      continue;
    }
    std::string text(event.payload.begin(), event.payload.end());
    if (pending) {
      text = *pending + text;
      pending.reset();
    } else if (const auto length = header_of(text, "Content-length");
               !length.empty() && std::stoi(length) > 0) {
      pending = text;
      continue;
    }
    {
      std::lock_guard lock{mutex_};
      requests_.push_back(text);
    }
    const auto method = method_of(text);
    const auto target = target_of(text);
    std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + header_of(text, "CSeq") + "\r\n";
    if (method == "SETUP") {
      const char* kind = target.find("audio") != std::string::npos   ? "audio"
                         : target.find("video") != std::string::npos ? "video"
                                                                     : "control";
      const int port = std::string{kind} == "audio"   ? 48011
                       : std::string{kind} == "video" ? 48009
                                                      : 48010;
      head +=
          "Session: DEADBEEFCAFE;timeout = 90\r\nTransport: server_port=" + std::to_string(port) +
          "\r\n";
      if (std::string{kind} == "control") {
        head += "X-BL-Connect-Data: 0x10\r\n";
      }
    }
    head += "\r\n";
    host.send(event.peer, 0, head.data(), head.size(), enet_reference::flag_reliable);
    if (method == "DESCRIBE") {
      host.send(event.peer, 0, describe_.data(), describe_.size(), enet_reference::flag_reliable);
    }
    host.flush();
  }
}

std::vector<std::string> enet_rtsp_server_t::requests() const {
  std::lock_guard lock{mutex_};
  return requests_;
}

std::vector<std::pair<std::size_t, std::uint32_t>> enet_rtsp_server_t::connects() const {
  std::lock_guard lock{mutex_};
  return connects_;
}

std::string header_of(const std::string& request, const std::string& name) {
  std::istringstream in{request.substr(0, request.find("\r\n\r\n"))};
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const auto colon = line.find(':');
    if (colon != std::string::npos && line.substr(0, colon) == name) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') {
        value.erase(0, 1);
      }
      return value;
    }
  }
  return {};
}

std::string method_of(const std::string& request) {
  return request.substr(0, request.find(' '));
}

std::string target_of(const std::string& request) {
  const auto first = request.find(' ');
  const auto second = request.find(' ', first + 1);
  return request.substr(first + 1, second - first - 1);
}

std::string body_of(const std::string& request) {
  const auto end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string{} : request.substr(end + 4);
}

} // namespace test
