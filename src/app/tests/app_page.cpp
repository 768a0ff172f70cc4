#include "app_page.h"

#include <nlohmann/json.hpp>

#include "ws_frames.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <thread>

namespace apptest {
namespace {

// In the order the page gave its keys, as the cases compare them.
using page_json = nlohmann::ordered_json;
using clock_type = std::chrono::steady_clock;

// A loopback TCP port nobody listens on now.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return 0;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// One connection to the inspector's HTTP server, read against the look's deadline; any
// failure is a sentence for the case's report.
class inspector_link_t {
public:
  inspector_link_t(int port, clock_type::time_point deadline) : m_port(port), m_deadline(deadline) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      m_error = "no inspector on port " + std::to_string(port);
    }
  }
  ~inspector_link_t() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  inspector_link_t(const inspector_link_t&) = delete;
  inspector_link_t& operator=(const inspector_link_t&) = delete;

  const std::string& error() const { return m_error; }

  // The body of GET `path`: as long as its header says, or up to the server's close.
  std::optional<std::string> get(const std::string& path) {
    if (!write_all("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                   "\r\nConnection: close\r\n\r\n")) {
      return std::nullopt;
    }
    static const std::regex length_header{"\r\n[Cc]ontent-[Ll]ength: *([0-9]+)"};
    for (;;) {
      const auto body = m_bytes.find("\r\n\r\n");
      std::smatch length;
      if (body != std::string::npos &&
          std::regex_search(m_bytes.cbegin(), m_bytes.cbegin() + static_cast<std::ptrdiff_t>(body), length,
                            length_header) &&
          m_bytes.size() >= body + 4 + std::stoul(length[1].str())) {
        return m_bytes.substr(body + 4, std::stoul(length[1].str()));
      }
      if (!fill()) {
        if (!m_error.empty()) {
          return std::nullopt;
        }
        if (body == std::string::npos) {
          m_error = "no answer to GET " + path + " from the inspector";
          return std::nullopt;
        }
        return m_bytes.substr(body + 4);
      }
    }
  }

  // Upgrades to the WebSocket at `path`.
  bool upgrade(const std::string& path) {
    if (!write_all("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Key: dGZhcHAgaW5zcGVjdG9yIQ==\r\n\r\n")) {
      return false;
    }
    std::size_t end = std::string::npos;
    while ((end = m_bytes.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) {
        m_error = m_error.empty() ? "the inspector closed the connection" : m_error;
        return false;
      }
    }
    if (m_bytes.compare(0, 12, "HTTP/1.1 101") != 0) {
      m_error = "the inspector refused the socket: " + m_bytes.substr(0, end);
      return false;
    }
    m_bytes.erase(0, end + 4);
    return true;
  }

  // One text message, masked as a client's must be.
  bool send(const std::string& text) { return write_all(test::ws_masked_frame(0x1, text)); }

  // The next whole message; answers pings on the way.
  std::optional<std::string> receive() {
    std::string message;
    for (;;) {
      const auto frame = take_frame();
      if (!frame) {
        if (!fill()) {
          m_error = m_error.empty() ? "the inspector closed the connection" : m_error;
          return std::nullopt;
        }
        continue;
      }
      const auto opcode = frame->opcode;
      if (opcode == 0x8) {
        m_error = "the inspector closed the connection";
        return std::nullopt;
      }
      if (opcode == 0x9) {
        write_all(test::ws_masked_frame(0xa, {}));
        continue;
      }
      if (opcode == 0xa) {
        continue;
      }
      message += frame->payload;
      if (frame->fin) {
        return message;
      }
    }
  }

  // Ends the socket as the protocol asks and waits for the inspector's end of it, so that the
  // page has let go of this session before the next look opens one.
  void close() {
    if (!write_all(test::ws_masked_frame(0x8, {}))) {
      return;
    }
    m_deadline = std::min(m_deadline, clock_type::now() + std::chrono::seconds{1});
    for (;;) {
      while (const auto got = take_frame()) {
        if (got->opcode == 0x8) {
          return;
        }
      }
      if (!fill()) {
        return;
      }
    }
  }

private:
  // The inspector's frames come unmasked, as a server's do.
  std::optional<test::ws_frame_t> take_frame() { return test::ws_take_frame(m_bytes); }

  // Reads what has come, waiting until the deadline; false once the peer closed or time ran
  // out.
  bool fill() {
    if (m_fd < 0 || !m_error.empty()) {
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - clock_type::now());
    pollfd reading{m_fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&reading, 1, static_cast<int>(left.count())) <= 0) {
      m_error = "the page did not answer in time";
      return false;
    }
    char buffer[16384];
    const auto got = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      return false;
    }
    m_bytes.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  bool write_all(const std::string& bytes) {
    for (std::size_t sent = 0; m_error.empty() && sent < bytes.size();) {
      const auto wrote = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) {
        m_error = "the inspector closed the connection";
        return false;
      }
      sent += static_cast<std::size_t>(wrote);
    }
    return m_error.empty();
  }

  int m_port;
  clock_type::time_point m_deadline;
  int m_fd = -1;
  std::string m_bytes;
  std::string m_error;
};

// The socket path of the window showing `address`. The listing names each page's address and
// socket; the main window shows the shell's page, the live status pill the same page with its
// query.
std::optional<std::string> page_socket(const std::string& listing, const std::string& address) {
  const std::string shown = ">tfapp://localhost/" + address + "<";
  static const std::regex socket_path{"/socket/[0-9]+/[0-9]+/WebPage"};
  for (std::size_t row = listing.find("<tr>"); row != std::string::npos;) {
    const auto next = listing.find("<tr>", row + 4);
    const std::string text = listing.substr(row, next == std::string::npos ? next : next - row);
    std::smatch found;
    if (text.find(shown) != std::string::npos && std::regex_search(text, found, socket_path)) {
      return found.str();
    }
    row = next;
  }
  return std::nullopt;
}

} // namespace

AppPage::AppPage(std::string address) : m_address(std::move(address)), m_port(free_loopback_port()) {}

AppPage::AppPage(const AppPage& other, std::string address)
    : m_address(std::move(address)), m_port(other.m_port) {}

std::string AppPage::environment() const {
  return "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(m_port);
}

// One connection for each look: a connection held open through a wait slows the web view.
std::optional<std::string> AppPage::evaluate(const std::string& expression) {
  const auto deadline = clock_type::now() + std::chrono::seconds{15};
  const auto fail = [&](std::string why) -> std::optional<std::string> {
    m_error = std::move(why);
    return std::nullopt;
  };
  std::optional<std::string> listing;
  {
    inspector_link_t link(m_port, deadline);
    listing = link.get("/");
    if (!listing) {
      return fail(link.error());
    }
  }
  const auto path = page_socket(*listing, m_address);
  if (!path) {
    return fail("no window showing " + m_address + " among the inspector's pages: " + *listing);
  }
  inspector_link_t link(m_port, deadline);
  if (!link.upgrade(*path)) {
    return fail(link.error());
  }
  // Messages to the page go inside the target's envelope, and its answers come back in one.
  std::string target;
  const auto inner = [&](int id, const std::string& method, page_json params) {
    return link.send(page_json{{"id", id},
                          {"method", "Target.sendMessageToTarget"},
                          {"params", {{"targetId", target},
                                      {"message", page_json{{"id", id}, {"method", method}, {"params", params}}.dump()}}}}
                         .dump());
  };
  constexpr int made_id = 100;
  constexpr int settled_id = 101;
  for (;;) {
    const auto text = link.receive();
    if (!text) {
      return fail(link.error());
    }
    const auto message = page_json::parse(*text, nullptr, false);
    if (!message.is_object()) {
      return fail("the inspector sent what is no JSON object: " + *text);
    }
    if (message.contains("error")) {
      return fail("the inspector refused: " + message["error"].dump());
    }
    const auto params = message.value("params", page_json::object());
    const std::string method = message.value("method", "");
    if (method == "Target.targetCreated" && target.empty()) {
      const auto info = params.value("targetInfo", page_json::object());
      if (info.value("type", "") != "page") {
        continue;
      }
      target = info.value("targetId", "");
      // Always a promise, so one path awaits it whatever the expression gives.
      if (!inner(made_id, "Runtime.evaluate",
                 {{"expression", "(async () => (" + expression + "\n))()"}, {"returnByValue", false}})) {
        return fail(link.error());
      }
      continue;
    }
    if (method != "Target.dispatchMessageFromTarget") {
      continue;
    }
    const auto reply = page_json::parse(params.value("message", ""), nullptr, false);
    if (!reply.is_object()) {
      return fail("the page sent what is no JSON object: " + message.dump());
    }
    const int id = reply.value("id", 0);
    const auto result = reply.value("result", page_json::object());
    if (!result.is_object()) {
      return fail("the page's answer has no result: " + reply.dump());
    }
    if (id == made_id) {
      const auto promise = result.value("result", page_json::object()).value("objectId", "");
      if (result.value("wasThrown", false)) {
        return fail("the expression threw: " + result.dump());
      }
      if (promise.empty()) {
        return fail("no promise from the page: " + reply.dump());
      }
      if (!inner(settled_id, "Runtime.awaitPromise", {{"promiseObjectId", promise}, {"returnByValue", true}})) {
        return fail(link.error());
      }
    } else if (id == settled_id) {
      if (!reply.contains("result") || result.value("wasThrown", false)) {
        return fail("the expression threw: " + reply.dump());
      }
      link.close();
      m_error.clear();
      return result.value("result", page_json::object()).value("value", page_json{}).dump();
    }
  }
}

bool AppPage::wait_until(const std::string& expression, std::chrono::milliseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  for (;;) {
    if (evaluate(expression) == "true") {
      return true;
    }
    if (clock_type::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
  }
}

} // namespace apptest
