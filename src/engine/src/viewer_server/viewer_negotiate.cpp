// A viewer's peer connection from the browser's offer: the ICE servers and ports, the walk over
// the offer's sections with the codec choice and the tracks, the callbacks (held weakly, never
// keeping a viewer alive), the data channels a guest opens, and the answer with every candidate
// gathered in time.
#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "audio/mic_hub.h"
#include "config/config.h"
#include "core/logging.h"
#include "net/webrtc_transport_ice.h"
#include "video/video_status.h"
#include "viewer_server/viewer_admit.h"
#include "viewer_input/viewer_input.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_media/viewer_mic.h"
#include "viewer_record/viewer_record.h"
#include "viewer_server/viewer_server.h"

namespace webrtc_viewer {

namespace {

constexpr auto gathering_wait = std::chrono::milliseconds{1500};
constexpr std::size_t max_input_channels = 2;

std::uint16_t udp_port(int configured) {
  return static_cast<std::uint16_t>(std::clamp(configured, 0, 65535));
}

// The browser cannot reach secure (TLS) STUN or TURN through this stack, nor TURN over TCP.
viewer_rtc::settings_t peer_settings() {
  const auto ice = ice_config();
  viewer_rtc::settings_t settings;
  for (const auto& server : ice.stun_servers) {
    if (!server.secure) {
      settings.stun_servers.push_back({server.host, server.port});
    }
  }
  if (ice.turn_server && !ice.turn_server->secure && !ice.turn_server->tcp) {
    const auto [user, credential] =
        webrtc_transport::turn_credentials(ice, "host", std::chrono::system_clock::now());
    settings.turn_server =
        viewer_rtc::turn_server_t{ice.turn_server->host, ice.turn_server->port, user, credential};
  }
  settings.bind_address = config::webrtc.webrtc_bind_address;
  settings.port_min = udp_port(config::webrtc.webrtc_udp_port_min);
  settings.port_max = udp_port(config::webrtc.webrtc_udp_port_max);
  return settings;
}

// The data channels a guest's page opens: the two input channels, kept up to two and handled
// alike, and one rewind channel; any other label is closed at once.
void take_channel(const std::weak_ptr<viewer_t>& weak,
                  const std::shared_ptr<viewer_rtc::data_channel_t>& channel) {
  const auto viewer = weak.lock();
  if (!viewer) {
    channel->close();
    return;
  }
  const auto& label = channel->label();
  bool kept = false;
  if (label == "input-reliable" || label == "input-fast") {
    // A channel over the limit carries no input in the moment before its close.
    std::lock_guard lg{viewer->input.lock};
    if (viewer->input.channels.size() < max_input_channels) {
      channel->on_message([weak](std::span<const std::uint8_t> bytes, bool binary) {
        if (!binary) {
          return;
        }
        if (const auto held = weak.lock()) {
          handle_input(held, bytes);
        }
      });
      viewer->input.channels.push_back(channel);
      kept = true;
    }
  } else if (label == "tfrw") {
    std::lock_guard lg{viewer->input.lock};
    if (!viewer->input.rewind_channel) {
      viewer->input.rewind_channel = channel;
      kept = true;
    }
  }
  if (!kept) {
    channel->close();
  }
}

viewer_rtc::callbacks_t peer_callbacks(const std::shared_ptr<viewer_t>& viewer,
                                       manager_t& manager) {
  const std::weak_ptr<viewer_t> weak{viewer};
  viewer_rtc::callbacks_t callbacks;
  callbacks.on_state = [weak, &manager](viewer_rtc::state_e state) {
    if (const auto held = weak.lock()) {
      held->supervision.pc_state.store(state);
      manager.wake.notify_all();
    }
  };
  if (!viewer->guest.guest_id.empty()) {
    callbacks.on_channel = [weak](std::shared_ptr<viewer_rtc::data_channel_t> channel) {
      take_channel(weak, channel);
    };
  }
  callbacks.on_mic_rtp =
      [mic = std::weak_ptr<mic_state_t>{viewer->media.mic}](std::span<const std::uint8_t> rtp) {
        if (const auto held = mic.lock()) {
          browser_mic_packet(mic_input::hub(), *held, rtp, config::owner_mic_enabled());
        }
      };
  callbacks.on_video_sent =
      [timing = std::weak_ptr<video_timing_t>{viewer->media.video_timing},
       prefix = log_prefix(viewer->guest)](std::uint32_t rtp_timestamp,
                                           std::chrono::steady_clock::time_point first,
                                           std::chrono::steady_clock::time_point last) {
        if (const auto held = timing.lock()) {
          if (const auto line = held->sent(rtp_timestamp, first, last)) {
            TF_LOG(debug) << prefix << ": " << *line;
          }
        }
      };
  return callbacks;
}

offer_result_t refused(int status, std::string message) {
  return {status, std::move(message), {}};
}

offer_result_t invalid_offer(const guest_record_t& guest, std::string_view why) {
  TF_LOG(warning) << log_prefix(guest) << ": negotiation failed: " << why;
  return refused(400, "Invalid SDP offer.");
}

} // namespace

offer_result_t negotiate(manager_t& manager, const std::shared_ptr<viewer_t>& viewer,
                         std::string_view offer) {
  try {
    auto made =
        viewer_rtc::peer_connection_t::create(offer, peer_settings(), peer_callbacks(viewer, manager));
    if (!made.pc) {
      return invalid_offer(viewer->guest, made.error);
    }
    // Used through this reference: a reconnecting guest may end this viewer meanwhile, and
    // its teardown lets go of the viewer's own.
    const std::shared_ptr<viewer_rtc::peer_connection_t> pc = std::move(made.pc);
    viewer->media.pc = pc;

    bool have_video = false;
    bool have_audio = false;
    for (const auto& section : made.sections) {
      if (section.kind == "application") {
        if (viewer->guest.guest_id.empty()) {
          return refused(400, "Data channels are not supported.");
        }
      } else if (section.kind == "video" && !have_video) {
        const auto choice =
            choose_video(section.codecs, video::active_hevc_mode > 1, browser_av1_allowed);
        if (!choice) {
          return refused(406, "The browser did not offer H.264 (packetization-mode=1).");
        }
        viewer->media.codec = static_cast<codec_e>(choice->kind);
        if (!add_video_track(viewer, section.mid, *choice, section.playout_delay_id)) {
          return refused(500, "Failed to create an answer.");
        }
        have_video = true;
      } else if (section.kind == "audio" && !have_audio) {
        // A section without Opus leaves the viewer without sound; a later one is not tried.
        have_audio = true;
        if (const auto opus = choose_opus(section.codecs)) {
          if (!add_audio_track(viewer, section.mid, *opus, section.direction == "sendrecv")) {
            return refused(500, "Failed to create an answer.");
          }
        }
      }
    }
    if (!have_video) {
      return refused(400, "The offer has no video section.");
    }

    const auto answer = pc->answer(gathering_wait);
    if (!answer.sdp) {
      if (answer.offer_refused) {
        return invalid_offer(viewer->guest, answer.error);
      }
      TF_LOG(warning) << log_prefix(viewer->guest) << ": no answer: " << answer.error;
      return refused(500, "Failed to create an answer.");
    }
    if (!answer.gathered) {
      TF_LOG(warning) << log_prefix(viewer->guest)
                      << ": ICE gathering did not complete in time; answering with the "
                         "candidates found so far";
    }
    return {201, *answer.sdp, "whep/" + viewer->guest.id};
  } catch (const std::exception& e) {
    return invalid_offer(viewer->guest, e.what());
  }
}

} // namespace webrtc_viewer
