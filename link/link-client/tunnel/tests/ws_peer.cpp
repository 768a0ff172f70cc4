#include "ws_peer.h"

#include <chrono>
#include <future>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace tunnel_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct ws_peer_t::impl_t {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::optional<websocket::stream<tcp::socket>> ws;
  beast::flat_buffer buffer;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable changed;
  bool upgraded = false;
  int pongs = 0;
  int close_code = -1;
  std::deque<std::string> texts;

  void read_on() {
    ws->async_read(buffer, [this](beast::error_code error, std::size_t) {
      if (error == websocket::error::closed) {
        {
          std::lock_guard lock(mutex);
          close_code = ws->reason().code;
        }
        changed.notify_all();
      }
      if (error) {
        return;
      }
      {
        std::lock_guard lock(mutex);
        texts.push_back(beast::buffers_to_string(buffer.data()));
      }
      buffer.consume(buffer.size());
      changed.notify_all();
      read_on();
    });
  }

  template <typename P> bool wait(P done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, done);
  }
};

ws_peer_t::ws_peer_t() : m_impl(std::make_unique<impl_t>()) {
  auto& impl = *m_impl;
  m_port = impl.acceptor.local_endpoint().port();
  impl.acceptor.async_accept([&impl](beast::error_code error, tcp::socket socket) {
    if (error) {
      return;
    }
    impl.ws.emplace(std::move(socket));
    impl.ws->set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(beast::http::field::sec_websocket_protocol, "tallowfen-link.v1");
    }));
    impl.ws->control_callback([&impl](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) {
        {
          std::lock_guard lock(impl.mutex);
          ++impl.pongs;
        }
        impl.changed.notify_all();
      }
    });
    impl.ws->async_accept([&impl](beast::error_code error) {
      if (error) {
        return;
      }
      {
        std::lock_guard lock(impl.mutex);
        impl.upgraded = true;
      }
      impl.changed.notify_all();
      impl.read_on();
    });
  });
  impl.thread = std::thread([&impl] { impl.io.run(); });
}

ws_peer_t::~ws_peer_t() {
  auto& impl = *m_impl;
  asio::post(impl.io, [&impl] {
    beast::error_code ignored;
    impl.acceptor.close(ignored);
    if (impl.ws) {
      beast::get_lowest_layer(*impl.ws).close(ignored);
    }
  });
  impl.work.reset();
  impl.thread.join();
}

bool ws_peer_t::wait_upgraded() {
  return m_impl->wait([&] { return m_impl->upgraded; });
}

bool ws_peer_t::ping() {
  auto& impl = *m_impl;
  int before = 0;
  {
    std::lock_guard lock(impl.mutex);
    before = impl.pongs;
  }
  asio::post(impl.io, [&impl] { impl.ws->async_ping("p", [](beast::error_code) {}); });
  return impl.wait([&] { return impl.pongs > before; });
}

void ws_peer_t::send_text(const std::string& text) {
  auto& impl = *m_impl;
  std::promise<void> sent;
  auto bytes = std::make_shared<std::string>(text);
  asio::post(impl.io, [&impl, &sent, bytes] {
    impl.ws->text(true);
    impl.ws->async_write(asio::buffer(*bytes),
                         [&sent, bytes](beast::error_code, std::size_t) { sent.set_value(); });
  });
  sent.get_future().wait();
}

std::string ws_peer_t::next_text() {
  auto& impl = *m_impl;
  if (!impl.wait([&] { return !impl.texts.empty(); })) {
    return {};
  }
  std::lock_guard lock(impl.mutex);
  std::string text = std::move(impl.texts.front());
  impl.texts.pop_front();
  return text;
}

int ws_peer_t::wait_closed() {
  auto& impl = *m_impl;
  impl.wait([&] { return impl.close_code >= 0; });
  std::lock_guard lock(impl.mutex);
  return impl.close_code;
}

} // namespace tunnel_test
