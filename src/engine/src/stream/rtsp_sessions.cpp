// The pending launch session and the registry of live stream sessions of the RTSP server.
// Work that touches the pending launch session after it was raised runs on the I/O thread.

#include <boost/asio/post.hpp>

#include "app_lease/app_lease.h"
#include "config/config.h"
#include "input/input.h"
#include "core/logging.h"
#include "stream/rtsp_server.h"

namespace rtsp_stream {

// ---------------------------------------------------------------------------------------
// Pending launch session

bool rtsp_server_t::session_raise(std::shared_ptr<launch_session_t> launch_session) {
  if (!launch_session) {
    return false;
  }
  if (launch_event.view(std::chrono::milliseconds::zero())) {
    // One at a time: the pending one keeps its deadline.
    return false;
  }
  if (!app_lease::present()) {
    TF_LOG(warning) << "Discarding launch session: " << lease_missing;
    return false;
  }
  const auto id = launch_session->id;
  launch_event.raise(std::move(launch_session));
  asio::post(io, [this, id] { arm_launch_timer(id); });
  return true;
}

void rtsp_server_t::arm_launch_timer(std::uint32_t launch_session_id) {
  launch_timer_.cancel();
  launch_timer_.expires_at(safe::detail::deadline_after(config::stream.ping_timeout));
  launch_timer_.async_wait([this, launch_session_id](const error_code& ec) {
    if (ec) {
      return;
    }
    // A completion already queued when its launch session was cleared must not drop the next
    // one.
    auto pending = launch_event.view(std::chrono::milliseconds::zero());
    if (!pending || pending->id != launch_session_id) {
      return;
    }
    if (auto expired = launch_event.pop(std::chrono::milliseconds::zero())) {
      TF_LOG(debug) << "Event timeout: " << expired->unique_id;
    }
  });
}

void rtsp_server_t::session_clear(std::uint32_t launch_session_id) {
  auto pending = launch_event.view(std::chrono::milliseconds::zero());
  if (!pending) {
    return;
  }
  if (pending->id != launch_session_id) {
    TF_LOG(error) << "Attempted to clear unexpected session: " << launch_session_id << " vs "
                  << pending->id;
    return;
  }
  asio::post(io, [this] { launch_timer_.cancel(); });
  launch_event.pop(std::chrono::milliseconds::zero());
}

// ---------------------------------------------------------------------------------------
// Live sessions

void rtsp_server_t::insert(const std::shared_ptr<stream::session_t>& session) {
  std::size_t count;
  {
    std::lock_guard lg{session_mutex_};
    session_slots_.insert(session);
    count = session_slots_.size();
  }
  TF_LOG(info) << "New streaming session started [active sessions: " << count << "]";
}

void rtsp_server_t::remove(const std::shared_ptr<stream::session_t>& session) {
  std::lock_guard lg{session_mutex_};
  session_slots_.erase(session);
}

bool rtsp_server_t::has_live_sessions() {
  std::lock_guard lg{session_mutex_};
  return !session_slots_.empty();
}

void rtsp_server_t::end_sessions(std::vector<std::shared_ptr<stream::session_t>>& sessions) {
  for (auto& session : sessions) {
    stream::session::stop(*session);
  }
  for (auto& session : sessions) {
    if (stream::session::state(*session) != stream::stopped) {
      stream::session::join(*session);
    }
  }
  sessions.clear();
}

void rtsp_server_t::clear(bool all) {
  std::vector<std::shared_ptr<stream::session_t>> ending;
  {
    std::lock_guard lg{session_mutex_};
    for (auto it = session_slots_.begin(); it != session_slots_.end();) {
      if (all || stream::session::state(**it) == stream::stopping) {
        ending.push_back(*it);
        it = session_slots_.erase(it);
      } else {
        ++it;
      }
    }
  }
  end_sessions(ending);
}

int rtsp_server_t::clear_matching(std::function<bool(const std::string&)> matches) {
  std::vector<std::shared_ptr<stream::session_t>> ending;
  {
    std::lock_guard lg{session_mutex_};
    for (auto it = session_slots_.begin(); it != session_slots_.end();) {
      if (matches(stream::session::client_cert(**it))) {
        ending.push_back(*it);
        it = session_slots_.erase(it);
      } else {
        ++it;
      }
    }
  }
  const int count = static_cast<int>(ending.size());
  end_sessions(ending);

  asio::post(io, [this, matches = std::move(matches)] {
    if (auto pending = launch_event.view(std::chrono::milliseconds::zero());
        pending && matches(pending->client_cert)) {
      launch_timer_.cancel();
      launch_event.pop(std::chrono::milliseconds::zero());
    }
    // Sessions that arrived meanwhile are only asked to stop; the loop's clear joins them.
    std::lock_guard lg{session_mutex_};
    for (const auto& session : session_slots_) {
      if (matches(stream::session::client_cert(*session))) {
        stream::session::stop(*session);
      }
    }
  });
  return count;
}

int rtsp_server_t::clear_everything() {
  asio::post(io, [this] { launch_timer_.cancel(); });
  launch_event.pop(std::chrono::milliseconds::zero());
  return clear_matching([](const std::string&) { return true; });
}

int rtsp_server_t::clear_by_cert(const std::string& client_cert) {
  return clear_matching([client_cert](const std::string& cert) { return cert == client_cert; });
}

int rtsp_server_t::session_count() {
  clear(false);
  std::lock_guard lg{session_mutex_};
  return static_cast<int>(session_slots_.size());
}

void rtsp_server_t::for_each_by_cert(const std::string& client_cert,
                                     const std::function<void(stream::session_t&)>& fn) {
  std::lock_guard lg{session_mutex_};
  for (const auto& session : session_slots_) {
    if (stream::session::client_cert(*session) == client_cert) {
      fn(*session);
    }
  }
}

// ---------------------------------------------------------------------------------------
// The module's free functions, on the one server

bool launch_session_raise(std::shared_ptr<launch_session_t> launch_session) {
  return server.session_raise(std::move(launch_session));
}

void launch_session_clear(std::uint32_t launch_session_id) {
  server.session_clear(launch_session_id);
}

int session_count() {
  return server.session_count();
}

void terminate_sessions() {
  server.clear(true);
  input::terminate_gamepads();
}

int terminate_all_sessions() {
  const int count = server.clear_everything();
  input::terminate_gamepads();
  return count;
}

int terminate_sessions_by_cert(const std::string& client_cert) {
  const int count = server.clear_by_cert(client_cert);
  TF_LOG(debug) << "rtsp_stream: terminate_sessions_by_cert ended " << count << " sessions";
  input::terminate_gamepads(client_cert); // only this client's: others may still be playing
  return count;
}

void update_permissions_by_cert(const std::string& client_cert, std::uint32_t permissions) {
  TF_LOG(debug) << "rtsp_stream: update_permissions_by_cert " << permissions;
  auto apply = [client_cert, permissions] {
    server.for_each_by_cert(client_cert, [permissions](stream::session_t& session) {
      stream::session::set_permissions(session, permissions);
    });
  };
  apply();
  asio::post(server.io, [client_cert, permissions, apply] {
    if (auto pending = server.launch_event.view(std::chrono::milliseconds::zero());
        pending && pending->client_cert == client_cert) {
      pending->permissions = permissions;
    }
    apply();
  });
}

void update_app_paused_by_cert(const std::string& client_cert, bool paused) {
  auto apply = [client_cert, paused] {
    server.for_each_by_cert(client_cert, [paused](stream::session_t& session) {
      stream::session::set_app_paused(session, paused);
    });
  };
  apply();
  asio::post(server.io, [client_cert, paused, apply] {
    if (auto pending = server.launch_event.view(std::chrono::milliseconds::zero());
        pending && pending->client_cert == client_cert) {
      pending->app_paused = paused;
    }
    apply();
  });
}

std::optional<stream::session::stream_info_t> stream_info_by_cert(const std::string& client_cert) {
  std::optional<stream::session::stream_info_t> info;
  server.for_each_by_cert(client_cert, [&](stream::session_t& session) {
    if (!info) {
      info = stream::session::stream_info(session);
    }
  });
  return info;
}

} // namespace rtsp_stream
