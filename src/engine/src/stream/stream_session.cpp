// A stream session's life: allocation from the agreed configuration and the launch session,
// start, stop, teardown, and the live changes the host service makes (permissions, pause).

#include "stream/stream_session.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "budget/stream_budget.h"
#include "config/config.h"
#include "core/byte_order.h"
#include "core/globals.h"
#include "core/lifetime.h"
#include "core/logging.h"
#include "display/display_device.h"
#include "display/virtual_display.h"
#include "guest/player_link.h"
#include "input/input.h"
#include "stream/host_hooks.h"
#include "stream/rtsp.h"
#include "stream/stream_control_messages.h"
#include "video/video_status.h"

namespace stream {

namespace {

using namespace std::literals;

std::atomic<std::uint32_t> running_sessions{0};

} // namespace

void stop_session(session_t& session) {
  while (session.state.load(std::memory_order_acquire) == session_state_e::starting) {
    std::this_thread::sleep_for(1ms);
  }
  int expected = session_state_e::running;
  if (!session.state.compare_exchange_strong(expected, session_state_e::stopping)) {
    return;
  }
  session.shutdown_event->raise(true);
}

session_t::~session_t() {
  // The hub's thread reaches fields declared after the subscription (the outbox): it stops first.
  cursor_subscription.reset();
  // A session that was never joined may still have media threads: they use this object, so
  // they end before any field goes.
  if (audio_thread.joinable() || video_thread.joinable()) {
    if (shutdown_event) {
      shutdown_event->raise(true);
    }
    if (video_thread.joinable()) {
      video_thread.join();
    }
    if (audio_thread.joinable()) {
      audio_thread.join();
    }
  }
}

namespace session {

std::uint32_t running_count() {
  return running_sessions.load();
}

std::shared_ptr<session_t> alloc(config_t& config, rtsp_stream::launch_session_t& launch) {
  auto session = std::make_shared<session_t>();
  auto mail = std::make_shared<safe::mail_raw_t>();
  session->shutdown_event = mail->event<bool>(mail::shutdown);

  session->launch_session_id = launch.id;
  session->client_cert = launch.client_cert;
  session->input_identity = launch.client_cert.empty() ? launch.unique_id : launch.client_cert;
  session->permissions = launch.permissions;
  const bool paused = (launch.permissions & perm_owner) ? false : launch.app_paused;
  session->app_paused = paused;
  session->await_idr_after_pause = paused;
  session->caps_words = (std::uint64_t{launch.host_caps} << 32) | launch.client_caps;
  session->agreed_caps = launch.agreed_caps;
  session->client_name = launch.client_name;
  session->view_mode = launch.view_mode;

  session->stream_controls = std::make_shared<video::stream_controls_t>();
  session->stream_controls->fps_limit =
      (launch.permissions & perm_owner) ? 0 : config::stream_limits().guest_max_fps;

  session->budget.budget_kind = (launch.agreed_caps & 0x40) ? 1 : 2;
  session->budget.budget_goal = launch.stream_goal;

  session->config = config;

  if (!launch.view_mode.empty()) {
    session->view_region = std::make_shared<platf::view_region_t>();
    session->view_region->requested = {0.0, 0.0, 1.0, 1.0};
    // A "fill" player sees its own aspect from the first frame, before its view message comes;
    // with no display captured yet there is nothing to crop against and it starts whole.
    const auto display = video::captured_display();
    if (launch.view_mode == "fill" && display) {
      std::lock_guard lg{session->view_region->mutex};
      session->view_region->requested = player_link::fill_region(
          static_cast<int>(display->width), static_cast<int>(display->height), config.video.width,
          config.video.height);
      session->view_region->request_version = 0;
    }
  }

  session->control.connect_data = launch.connect_data;
  session->control.feedback_queue =
      mail->queue<platf::gamepad_feedback_msg_t>(mail::gamepad_feedback);
  session->control.hdr_queue = mail->event<std::unique_ptr<video::hdr_info_raw_t>>(mail::hdr);
  session->control.iv = launch.stream_iv;
  session->control.cipher = crypto::cipher::gcm_t{launch.stream_key, false};

  session->video.idr_events = mail->event<bool>(mail::idr);
  session->video.invalidate_ref_frames_events =
      mail->event<std::pair<std::int64_t, std::int64_t>>(mail::invalidate_ref_frames);
  session->video.sequence = 0;
  session->video.ping_payload = launch.ping_payload;
  if (config.encryption_flags_enabled & encryption_video) {
    TF_LOG(info) << "Video encryption enabled";
    session->video.cipher.emplace(launch.stream_key, false);
    session->video.iv_counter = 0;
  }

  session->audio.shards.assign(12288, 0);
  for (std::size_t i = 0; i < session->audio.shard_pointers.size(); ++i) {
    session->audio.shard_pointers[i] = session->audio.shards.data() + i * 2048;
  }
  session->audio.fec_header.fill(0);
  session->audio.fec_header[0] = 0x80;
  session->audio.fec_header[1] = 127;
  session->audio.fec_header[13] = 97;
  session->audio.cipher = crypto::cipher::cbc_t{launch.stream_key, true};
  session->audio.ping_payload = launch.ping_payload;
  if (launch.stream_iv.size() >= 4) {
    session->audio.key_id = byte_order::load_be32(launch.stream_iv.data());
  }
  session->audio.sequence = 0;
  session->audio.timestamp = 0;

  make_cursor_sender(*session);

  session->control.peer = nullptr;
  session->state = session_state_e::stopped;
  session->mail = std::move(mail);
  return session;
}

int start(session_t& session, const std::string& peer_address) {
  {
    std::lock_guard lg{session.state_mutex};
    session.input = input::alloc(session.mail, session.input_identity, session.permissions, {});
    apply_input_locked(session);
  }
  join_coach(session);
  join_rewind(session);

  session.broadcast_ref = broadcast_ref();
  if (!session.broadcast_ref) {
    leave_rewind(session);
    return -1;
  }

  session.control.expected_peer_address = peer_address;
  TF_LOG(debug) << "Expecting incoming session connections from " << peer_address;

  session.budget.key = "gamestream:" + std::to_string(session.launch_session_id);
  session.budget.peer_address = peer_address;
  const auto path = stream_budget::classify(false, false, peer_address, std::nullopt);
  TF_LOG(info) << "Stream budget: "
               << (session.client_name.empty() ? peer_address : session.client_name) << " route "
               << stream_budget::to_string(path)
               << " (decided at session start from " << peer_address << ")";
  session.budget.start = std::chrono::steady_clock::now();
  {
    auto& planner = stream_budget::host();
    const auto facts = budget_facts(session);
    planner.update(facts, session.budget.start, stream_budget::unix_now());
    if (const auto plan = planner.plan(session.budget.key)) {
      apply_budget_plan(session, facts, *plan);
      if (plan->encoder_cap_kbps >= 1 && plan->encoder_cap_kbps < session.config.video.bitrate) {
        TF_LOG(info) << "Stream budget: " << facts.name << " on a "
                     << stream_budget::to_string(facts.path) << " path asked for "
                     << session.config.video.bitrate << " kbps; streaming at most "
                     << plan->encoder_cap_kbps << " kbps ("
                     << stream_budget::to_string(plan->limit)
                     << ")";
      }
    }
  }

  boost::system::error_code ec;
  const auto address = asio::ip::make_address(peer_address, ec);
  if (!ec) {
    session.video.peer = udp::endpoint(address, 0);
    session.audio.peer = udp::endpoint(address, 0);
  }

  // Starting from here, so that the media threads and any early stop wait until the start is
  // complete rather than acting on a half-started session.
  session.state.store(session_state_e::starting, std::memory_order_release);
  // Set before the control thread can see the session.
  session.ping_deadline = std::chrono::steady_clock::now() + config::stream.ping_timeout;

  {
    auto& server = session.broadcast_ref->control_server;
    std::unique_lock lg{server.sessions_mutex};
    if (!server.accepting) {
      // The broadcast outlives its control thread until its last session goes; a session
      // added now would never be retired and its teardown would hang.
      lg.unlock();
      session.state.store(session_state_e::stopped, std::memory_order_release);
      TF_LOG(error) << "The control stream is ending; the new session cannot start";
      session.broadcast_ref.release();
      leave_rewind(session);
      return -1;
    }
    server.sessions.push_back(&session);
  }

  subscribe_cursor(session);
  session.audio_thread = std::jthread([s = &session] { audioThread(s); });
  session.video_thread = std::jthread([s = &session] { videoThread(s); });

  session.state.store(session_state_e::running, std::memory_order_release);
  if (running_sessions.fetch_add(1) == 0) {
    platf::streaming_will_start();
  }
  return 0;
}

void stop(session_t& session) {
  stop_session(session);
}

void join(session_t& session) {
  // A teardown that hangs would leave the player and the host stuck: end the process instead.
  auto watchdog = task_pool.pushDelayed(
      [] {
        TF_LOG(fatal) << "Hang detected! Session failed to terminate in 10 seconds.";
        logging::log_flush();
        lifetime::debug_trap();
      },
      10s);
  const auto disarm = util::fail_guard([&] { task_pool.cancel(watchdog.task_id); });

  // The sender stops hearing samples before anything it reaches goes.
  session.cursor_subscription.reset();
  session.coach_member.end();
  session.coach_joined = false;
  if (!session.rewind_viewer_id.empty()) {
    rewind_track::detach_viewer(session.rewind_viewer_id);
    if (session.rewind_link) {
      std::lock_guard lg{session.rewind_link->mutex};
      session.rewind_link->session = nullptr;
    }
  }

  TF_LOG(debug) << "Waiting for video to end...";
  if (session.video_thread.joinable()) {
    session.video_thread.join();
  }
  TF_LOG(debug) << "Waiting for audio to end...";
  if (session.audio_thread.joinable()) {
    session.audio_thread.join();
  }
  TF_LOG(debug) << "Waiting for control to end...";
  session.control_end.view();
  // The control thread no longer hands the sender mode messages.
  end_cursor(session);

  end_session_mic(session);
  TF_LOG(debug) << "Resetting Input...";
  if (session.input) {
    input::reset(session.input);
  }

  if (running_sessions.fetch_sub(1) == 1) {
    bool revert = config::video.dd.config_revert_on_disconnect;
    if (!revert) {
      revert = virtual_display::manager().active().has_value();
    }
    if (running_app() == 0) {
      input::terminate_gamepads();
      display_device::revert_configuration();
    } else if (revert) {
      display_device::revert_configuration();
    }
    platf::streaming_will_stop();
  }
  TF_LOG(debug) << "Session ended";
}

int state(session_t& session) {
  return session.state.load(std::memory_order_acquire);
}

const std::string& client_cert(session_t& session) {
  return session.client_cert;
}

void apply_input_locked(session_t& session) {
  if (session.input) {
    const std::uint32_t off =
        ((session.self_off.gamepad ? 0x24u : 0u) | (session.self_off.keyboard_mouse ? 0x18u : 0u));
    input::set_permissions(session.input, session.permissions & ~off);
  }
  if (!(session.agreed_caps & 0x400)) {
    return;
  }
  const auto rights = encode_input_rights(session.permissions, session.self_off);
  const std::uint16_t value = rights[1] + 256 * rights[2];
  if (session.sent_rights == value) {
    return;
  }
  session.sent_rights = value;
  queue_tallowfen_message(session, control_type::input_rights,
                          std::vector<std::uint8_t>(rights.begin(), rights.end()));
}

void set_self_off(session_t& session, const session_t::self_off_t& self_off) {
  std::lock_guard lg{session.state_mutex};
  session.self_off = self_off;
  apply_input_locked(session);
}

void set_permissions(session_t& session, std::uint32_t bits) {
  std::lock_guard lg{session.state_mutex};
  session.permissions = bits;
  apply_input_locked(session);
  session.coach_member.update(coach_identity(session, bits));
  if (!session.rewind_viewer_id.empty()) {
    rewind_track::update_viewer(rewind_info(session, bits));
  }
}

void set_app_paused(session_t& session, bool paused) {
  std::uint32_t permissions;
  {
    std::lock_guard lg{session.state_mutex};
    permissions = session.permissions;
  }
  const bool effective = (permissions & perm_owner) ? false : paused;
  const bool old = session.app_paused.exchange(effective);
  if (effective) {
    session.await_idr_after_pause = true;
  } else if (old && session.video.idr_events) {
    session.video.idr_events->raise(true);
  }
}

stream_info_t stream_info(session_t& session) {
  stream_info_t info;
  const auto& v = session.config.video;
  info.width = v.width;
  info.height = v.height;
  info.fps = v.framerate;
  info.video_format = v.video_format;
  info.bitrate_kbps = v.bitrate;
  info.paused = session.app_paused.load();
  if (const auto& controls = session.stream_controls) {
    if (const int cap = controls->fps_cap(); cap > 0) {
      info.fps = std::min(info.fps, cap);
    }
    info.bitrate_kbps = video::effective_bitrate(info.bitrate_kbps, 0, controls->bitrate_cap());
    info.paused = (controls->paused.load() & 1) || info.paused;
  }
  {
    std::lock_guard lg{session.budget.mutex};
    if (const auto& plan = session.budget.plan) {
      info.goal = session.budget.goal_name;
      info.target.height = plan->target.height;
      info.target.fps = plan->target.fps;
      info.target.kbps = plan->target.kbps;
      if (plan->limit != stream_budget::limit_e::none) {
        info.limit = std::string{stream_budget::to_string(plan->limit)};
      }
    }
  }
  const auto& c = session.media_counters;
  if (const auto loss = c.loss_permille.load(); loss >= 0) {
    info.loss_percent = loss / 10.0;
  }
  if (const auto encode = c.encode_time_us.load(); encode >= 0) {
    info.encode_time = encode / 1000.0;
  }
  if (const auto sent = c.sent_kbps.load(); sent >= 0) {
    info.sent_kbps = sent;
  }
  return info;
}

} // namespace session
} // namespace stream
