// The handlers of the messages players send on the control channel.

#include <cstdio>
#include <span>
#include <sstream>

#include <rewind_proto/rewind_proto.h>

#include "budget/frame_timing.h"
#include "budget/frame_timing_clock.h"
#include "core/byte_order.h"
#include "core/logging.h"
#include "enet/enet.h"
#include "guest/player_link.h"
#include "rewind/rewind_track.h"
#include "rewind/rewind_wire.h"
#include "stream/stream_control_messages.h"

namespace stream {

namespace {

using namespace std::literals;

void handle_loss_stats(session_t*, std::string_view payload) {
  const auto stats = parse_loss_stats(payload);
  if (!stats) {
    TF_LOG(warning) << "Control: runt IDX_LOSS_STATS message (" << payload.size() << " bytes)";
    return;
  }
  TF_LOG(verbose) << "type [IDX_LOSS_STATS]\n---begin stats---\nloss count since last report ["
                  << stats->loss_count << "]\ntime in milli since last report ["
                  << stats->interval_ms << "]\nlast good frame [" << stats->last_good_frame
                  << "]\n---end stats---";
}

void handle_invalidate_ref_frames(session_t* session, std::string_view payload) {
  const auto range = parse_invalidate_ref_frames(payload);
  if (!range) {
    TF_LOG(warning) << "Control: runt IDX_INVALIDATE_REF_FRAMES message (" << payload.size()
                    << " bytes)";
    return;
  }
  TF_LOG(debug) << "type [IDX_INVALIDATE_REF_FRAMES]\nfirstFrame [" << range->first
                << "]\nlastFrame [" << range->last << "]";
  session->media_counters.keyframe_requests.fetch_add(1);
  if (session->video.invalidate_ref_frames_events) {
    session->video.invalidate_ref_frames_events->raise(range->first, range->last);
  }
}

void handle_request_idr(session_t* session, std::string_view) {
  TF_LOG(debug) << "type [IDX_REQUEST_IDR_FRAME]";
  session->media_counters.keyframe_requests.fetch_add(1);
  if (session->video.idr_events) {
    session->video.idr_events->raise(true);
  }
}

// Input on a plaintext control stream carries its own encryption: each message's IV is the
// tail of the one before.
void handle_input_data(session_t* session, std::string_view payload) {
  TF_LOG(debug) << "type [IDX_INPUT_DATA]";
  const auto tagged = parse_input_data(payload);
  if (!tagged) {
    TF_LOG(warning) << "Control: runt IDX_INPUT_DATA message (" << payload.size() << " bytes)";
    return;
  }
  std::vector<std::uint8_t> plaintext;
  if (session->control.cipher.decrypt(*tagged, plaintext, session->control.iv) != 0) {
    TF_LOG(error) << "Failed to verify tag";
    stop_session(*session);
    return;
  }
  auto& iv = session->control.iv;
  if (tagged->size() >= iv.size() + 16) {
    const auto tail = tagged->substr(tagged->size() - 16);
    iv.assign(tail.begin(), tail.end());
  }
  deliver_input(session, as_text(plaintext));
}

void handle_fec_loss(session_t* session, std::string_view payload) {
  if (const auto lost = stream_budget::frame_fec_lost_data_packets(
          std::span{reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()})) {
    session->media_counters.lost_packets.fetch_add(static_cast<std::uint64_t>(*lost));
  }
}

void handle_view(session_t* session, std::string_view payload) {
  auto& region = session->view_region;
  if (!region) {
    return;
  }
  const auto parsed = player_link::parse_view_message(payload);
  if (!parsed) {
    TF_LOG(debug) << "Ignoring malformed TALLOWFEN_VIEW message";
    return;
  }
  {
    std::lock_guard lg{region->mutex};
    region->requested = parsed->rect;
    ++region->request_version;
  }
  const auto& rect = parsed->rect;
  char text[96];
  std::snprintf(text, sizeof text, "%.4f,%.4f %.4fx%.4f", rect.x, rect.y, rect.width, rect.height);
  TF_LOG(debug) << "Kestrove Player view region " << text;
}

void handle_visibility(session_t* session, std::string_view payload) {
  auto& controls = session->stream_controls;
  if (!controls) {
    return;
  }
  const auto shown = player_link::parse_visibility_message(payload);
  if (!shown) {
    return;
  }
  controls->paused.store(*shown ? 0 : 1, std::memory_order_release);
  TF_LOG(debug) << "Kestrove Player window " << (*shown ? "shown" : "hidden: video paused");
}

void handle_stream_prefs(session_t* session, std::string_view payload) {
  auto& controls = session->stream_controls;
  if (!controls) {
    return;
  }
  const auto prefs = player_link::parse_prefs_message(payload);
  if (!prefs) {
    return;
  }
  const int c = static_cast<int>(prefs->fps_cap());
  session->budget.player_prefs.fps_cap = static_cast<std::uint32_t>(c);
  const int g = guest_max_fps(*session);
  controls->fps_limit.store(g > 0 && c > 0 ? std::min(g, c) : std::max(g, c),
                            std::memory_order_release);
  controls->bitrate_limit.store(static_cast<int>(prefs->bitrate_cap()), std::memory_order_release);
  if (prefs->goal != 0) {
    session->budget.budget_goal = prefs->goal;
  }
  session->budget.player_prefs.bitrate_limit_kbps = prefs->client_cap_kbps;
}

void handle_clock_ping(session_t* session, std::string_view payload, control_server_t& server) {
  const auto received = std::chrono::steady_clock::now();
  if (!(session->agreed_caps & 0x1)) {
    return;
  }
  const auto ping = frame_timing::parse_clock_ping(payload);
  if (!ping) {
    return;
  }
  const auto pong =
      frame_timing::make_clock_pong(*ping, frame_timing::host_us(received),
                                    frame_timing::host_us(std::chrono::steady_clock::now()));
  if (send_tallowfen_msg(
          session, control_type::clock_pong,
          std::string_view(reinterpret_cast<const char*>(pong.data()), pong.size())) == 0 &&
      server.host) {
    // Out before the next service wait, so the player's clock estimate stays tight.
    enet_host_flush(server.host.get());
  }
}

void handle_coach(session_t* session, std::uint16_t type, std::string_view payload) {
  session->coach_member.receive(
      type, std::span{reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
}

// A player's rewind messages reach the rewind track as the page messages they stand for, and
// only from a session that joined it.
std::span<const std::uint8_t> bytes_of(std::string_view payload) {
  return {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()};
}

void handle_rewind_position(session_t* session, std::string_view payload) {
  if (session->rewind_viewer_id.empty()) {
    return;
  }
  const auto position = rewind_track::parse_gamestream_position(bytes_of(payload));
  if (!position) {
    TF_LOG(debug) << "Control: malformed rewind position (" << payload.size() << " bytes)";
    return;
  }
  rewind_track::page_message_t m;
  m.kind = rewind_proto::page_kind::position;
  m.mode = position->mode;
  m.speed = position->speed;
  m.epoch = position->epoch;
  m.position_us = position->position_us;
  m.position_tag = position->position_tag;
  rewind_track::page_message(session->rewind_viewer_id, rewind_track::encode_page_message(m));
}

void handle_rewind_clip_request(session_t* session, std::string_view payload) {
  if (session->rewind_viewer_id.empty()) {
    return;
  }
  const auto request = rewind_proto::parse_clip_request_message(bytes_of(payload));
  if (!request) {
    TF_LOG(debug) << "Control: malformed rewind clip request (" << payload.size() << " bytes)";
    return;
  }
  rewind_track::page_message_t m;
  if ((request->flags & rewind_proto::clip_flag::cancel) != 0) {
    m.kind = rewind_proto::page_kind::clip_cancel;
    m.tag = request->tag;
  } else {
    m.kind = rewind_proto::page_kind::clip_request;
    rewind_track::set_clip_request(m, *request);
  }
  rewind_track::page_message(session->rewind_viewer_id, rewind_track::encode_page_message(m));
}

} // namespace

void handle_encrypted(control_server_t& server, session_t* session, std::string_view payload) {
  TF_LOG(verbose) << "type [IDX_ENCRYPTED]";
  const auto envelope = parse_encrypted_envelope(payload);
  if (!envelope) {
    TF_LOG(warning) << "Control: runt or truncated IDX_ENCRYPTED message (" << payload.size()
                    << " bytes)";
    return;
  }
  std::vector<std::uint8_t> plaintext;
  if (!open_envelope(session->control.cipher, session->control.incoming_iv,
                     control_iv_twelve_bytes(*session), *envelope, sender_e::player, plaintext)) {
    TF_LOG(error) << "Failed to verify tag";
    stop_session(*session);
    return;
  }
  if (plaintext.size() < 4) {
    TF_LOG(warning) << "Control: encrypted message without a header (" << plaintext.size()
                    << " bytes)";
    return;
  }
  const auto type = byte_order::load_le16(plaintext.data());
  const auto inner = as_text(plaintext).substr(4);
  if (type == control_type::input_data) {
    // Input inside an envelope has no second layer of encryption.
    deliver_input(session, inner);
    return;
  }
  if (type == control_type::encrypted) {
    TF_LOG(error) << "Bad packet type [IDX_ENCRYPTED] found";
    stop_session(*session);
    return;
  }
  server.call(type, session, inner, true);
}

void map_control_handlers(control_server_t& server) {
  auto& h = server.handlers;
  h.clear();
  h[control_type::periodic_ping] = [](session_t*, std::string_view) {
    TF_LOG(verbose) << "type [IDX_PERIODIC_PING]";
  };
  h[control_type::start_a] = [](session_t*, std::string_view) {
    TF_LOG(debug) << "type [IDX_START_A]";
  };
  h[control_type::start_b] = [](session_t*, std::string_view) {
    TF_LOG(debug) << "type [IDX_START_B]";
  };
  h[control_type::loss_stats] = handle_loss_stats;
  h[control_type::invalidate_ref_frames] = handle_invalidate_ref_frames;
  h[control_type::request_idr_frame] = handle_request_idr;
  h[control_type::input_data] = handle_input_data;
  h[control_type::encrypted] = [&server](session_t* s, std::string_view p) {
    handle_encrypted(server, s, p);
  };
  h[control_type::fec_loss] = handle_fec_loss;
  h[control_type::view] = handle_view;
  h[control_type::visibility] = handle_visibility;
  h[control_type::stream_prefs] = handle_stream_prefs;
  h[control_type::input_self] = handle_input_self;
  h[control_type::mic_audio] = [](session_t* s, std::string_view p) {
    handle_mic_message(s, p, true);
  };
  h[control_type::mic_state] = [](session_t* s, std::string_view p) {
    handle_mic_message(s, p, false);
  };
  const control_handler_t ignored = [](session_t*, std::string_view) {};
  h[0x5620] = ignored;
  h[0x5621] = ignored;
  h[control_type::clock_ping] = [&server](session_t* s, std::string_view p) {
    handle_clock_ping(s, p, server);
  };
  h[control_type::cursor_mode] = [](session_t* s, std::string_view p) {
    session::cursor_mode(*s, bytes_of(p));
  };
  h[control_type::cursor_shape_request] = [](session_t* s, std::string_view p) {
    session::cursor_shape_request(*s, bytes_of(p));
  };
  h[control_type::rewind_page] = handle_rewind_position;
  h[control_type::rewind_clip_request] = handle_rewind_clip_request;
  for (const std::uint16_t type : {control_type::coach_pointer, control_type::coach_ink,
                                   control_type::coach_mode, control_type::coach_request}) {
    h[type] = [type](session_t* s, std::string_view p) { handle_coach(s, type, p); };
  }
}

} // namespace stream
