// A loopback HTTP server for the web interface's page tests. It answers every path the way
// the app answers its own origin (the compiled-in table, its fallbacks, content types and
// the page policy), /_app/thumbnail as a PNG preview, and paths under /__test/ from a fixtures
// folder, whose HTML pages get the main page's policy and may pull in the glyph sprite of the
// app's page with the marker "<!-- app:glyph-sprite -->".
//
//   web_server [--fixtures DIR] [--frame-src http://127.0.0.1:PORT] [--framed]
//
// --frame-src lets the app's page frame that one loopback origin, as the web app lets its
// hosts' guest pages in (the page policy's "frame-src 'none'" becomes "frame-src <origin>");
// --framed lets loopback pages frame this server's fixture pages (a host's guest page).
//
// Prints "port <n>" once listening on 127.0.0.1 (a port the kernel picks) and stops when its
// standard input closes, so it never outlives the test that started it.

#include "context/assets.h"
#include "context/context.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view fixture_prefix = "/__test/";
constexpr std::string_view sprite_marker = "<!-- app:glyph-sprite -->";
constexpr std::string_view no_frames = "frame-src 'none'";

// The one origin the page may frame (--frame-src); empty keeps the app's policy.
std::string frame_origin;
// Fixture pages may be framed by loopback pages (--framed).
bool framed = false;

std::string replaced(std::string text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool loopback_origin(const std::string& origin) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (origin.size() <= prefix.size() || origin.size() > prefix.size() + 5 || origin.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < origin.size(); ++i) {
    if (origin[i] < '0' || origin[i] > '9') {
      return false;
    }
  }
  return true;
}

std::optional<std::string> with_frames(std::optional<std::string> csp) {
  if (!csp || frame_origin.empty()) {
    return csp;
  }
  return replaced(std::move(*csp), no_frames, "frame-src " + frame_origin);
}

struct reply_t {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;
};

// The app page's sprite element, copied into fixture pages.
std::string glyph_sprite() {
  const auto page = context::get(context::app_assets, "/index.html");
  if (!page) {
    return {};
  }
  const auto start = page->find("<svg class=\"glyph-sprite\"");
  const auto end = start == std::string::npos ? start : page->find("</svg>", start);
  if (end == std::string::npos) {
    return {};
  }
  return page->substr(start, end + 6 - start);
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

reply_t fixture(const fs::path& root, std::string_view rest) {
  reply_t reply;
  const fs::path relative{std::string{rest}};
  for (const auto& part : relative) {
    if (part == ".." || part.string().empty()) {
      return {404, "text/plain", "not found\n", std::nullopt};
    }
  }
  auto body = root.empty() ? std::nullopt : read_file(root / relative);
  if (!body || fs::is_directory(root / relative)) {
    return {404, "text/plain", "not found\n", std::nullopt};
  }
  reply.content_type = context::content_type(rest, *body);
  if (rest.size() > 5 && rest.substr(rest.size() - 5) == ".html") {
    if (const auto at = body->find(sprite_marker); at != std::string::npos) {
      body->replace(at, sprite_marker.size(), glyph_sprite());
    }
    reply.csp = context::page_policy(context::configured_policy(),
                                     context::hashes(context::app_assets, "/index.html"), *body);
    if (framed) {
      reply.csp = replaced(*reply.csp, "frame-ancestors 'none'", "frame-ancestors http://127.0.0.1:*");
    }
  }
  reply.body = std::move(*body);
  return reply;
}

reply_t answer(const fs::path& fixtures, std::string_view path) {
  if (path.substr(0, fixture_prefix.size()) == fixture_prefix) {
    return fixture(fixtures, path.substr(fixture_prefix.size()));
  }
  static const auto assets = context::make_context().assets;
  // The app's thumbnail route, standing in for a screen or window preview: always a PNG.
  if (path == "/_app/thumbnail") {
    auto png = assets("/brand/kestrove-128.png");
    if (!png) {
      return {404, "text/plain", "not found\n", std::nullopt};
    }
    return {200, "image/png", std::move(png->body), std::nullopt};
  }
  auto asset = assets(path);
  if (!asset) {
    return {404, "text/plain", "not found\n", std::nullopt};
  }
  return {200, std::move(asset->content_type), std::move(asset->body), with_frames(std::move(asset->csp))};
}

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        continue;
      }
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

void serve_connection(int fd, fs::path fixtures) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const auto n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const auto line_end = request.find("\r\n");
  const std::string line = request.substr(0, line_end);
  const auto first = line.find(' ');
  const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
  reply_t reply;
  bool head = false;
  if (second == std::string::npos) {
    reply = {400, "text/plain", "bad request\n", std::nullopt};
  } else {
    const std::string method = line.substr(0, first);
    std::string target = line.substr(first + 1, second - first - 1);
    target = target.substr(0, target.find_first_of("?#"));
    head = method == "HEAD";
    if (method != "GET" && !head) {
      reply = {405, "text/plain", "method not allowed\n", std::nullopt};
    } else {
      reply = answer(fixtures, target);
    }
  }
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) +
                         (reply.status == 200 ? " OK" : " Error") + "\r\n";
  response += "Content-Type: " + reply.content_type + "\r\n";
  if (reply.csp) {
    response += "Content-Security-Policy: " + *reply.csp + "\r\n";
  }
  response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  response += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (!head) {
    response += reply.body;
  }
  send_all(fd, response);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
  fs::path fixtures;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fixtures" && i + 1 < argc) {
      fixtures = argv[++i];
    } else if (arg == "--frame-src" && i + 1 < argc && loopback_origin(argv[i + 1])) {
      frame_origin = argv[++i];
    } else if (arg == "--framed") {
      framed = true;
    } else {
      std::fprintf(stderr, "usage: web_server [--fixtures DIR] [--frame-src http://127.0.0.1:PORT] [--framed]\n");
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "web_server: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);
  pollfd fds[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return 1;
    }
    if (fds[1].revents != 0) {
      char byte;
      if (::read(STDIN_FILENO, &byte, 1) <= 0) {
        return 0; // the test is gone
      }
    }
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::thread(serve_connection, fd, fixtures).detach();
      }
    }
  }
}
