// A shared browser-viewer encode's frame on its way to 1, 4 and 8 viewers: one 1080p frame of a
// 20 Mbit/s H.264 stream routed by the encode's members into each viewer's queue, taken by each
// viewer's video thread, packetised by the peer connection facade, encrypted (SRTP) and sent on
// its socket, until every viewer's peer has the frame's last packet. The peers are GStreamer
// webrtcbin instances in this process that offered receive-only H.264, connected over loopback
// only, so their SRTP decryption is in the figures too. In the same run:
//   encode   one 1080p frame through the engine's own encoder session, as a shared encode makes
//            it once for all its viewers.
// Ends with the time per frame for each count, the cost of each viewer after the first, and
// both against one encode (medians over repetitions when --benchmark_repetitions is given).

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "h264_stream.h"
#include "median_reporter.h"
#include "native_encode.h"
#include "viewer_peer.h"
#include "video/video.h"
#include "viewer_encodes/webrtc_encodes_members.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_media/viewer_media.h"
#include "viewer_record/viewer_record.h"

namespace {

using namespace std::chrono_literals;

constexpr int max_viewers = 8;

// One viewer as the viewer server keeps it once its media started: the facade's answer to its
// peer's offer, connected, and its video thread on its queue.
struct link_t {
  bench::viewer_peer_t peer;
  std::shared_ptr<webrtc_viewer::viewer_t> viewer;
  std::string error;

  link_t() {
    viewer_rtc::settings_t settings;
    settings.bind_address = "127.0.0.1";
    const auto offer = peer.offer();
    if (!offer) {
      error = "the peer made no offer";
      return;
    }
    auto made = viewer_rtc::peer_connection_t::create(*offer, settings, {});
    if (!made.pc) {
      error = "offer refused: " + made.error;
      return;
    }
    for (const auto& section : made.sections) {
      for (const auto& codec : section.codecs) {
        if (section.kind == "video" && codec.name == "H264") {
          viewer_rtc::video_plan_t plan;
          plan.mid = section.mid;
          plan.payload_type = codec.payload_type;
          plan.fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";
          plan.bitrate_kbps = 20000;
          made.pc->add_video(plan);
          break;
        }
      }
    }
    const auto answer = made.pc->answer(3000ms);
    if (!answer.sdp || !peer.take_answer(*answer.sdp)) {
      error = "no answer: " + answer.error;
      return;
    }
    for (int i = 0; i < 200 && made.pc->state() != viewer_rtc::state_e::connected; ++i) {
      std::this_thread::sleep_for(25ms);
    }
    if (made.pc->state() != viewer_rtc::state_e::connected) {
      error = "the peers did not connect";
      return;
    }
    viewer = std::make_shared<webrtc_viewer::viewer_t>();
    viewer->guest.id = "viewer-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    viewer->guest.address = "127.0.0.1";
    viewer->media.pc = std::move(made.pc);
    viewer->guest.self = viewer;
    viewer->media.media_epoch = std::chrono::steady_clock::now();
    viewer->media.video_thread = std::jthread{[v = viewer] { webrtc_viewer::video_send_loop(v); }};
  }

  ~link_t() {
    if (viewer) {
      viewer->media.mail->queue<video::packet_t>(mail::video_packets)->stop();
      if (viewer->media.video_thread.joinable()) {
        viewer->media.video_thread.join();
      }
      viewer->media.pc->close();
    }
  }
};

// Made once for the whole run: a connection takes longer than the runs it serves.
std::vector<std::unique_ptr<link_t>>& links() {
  static std::vector<std::unique_ptr<link_t>> made;
  return made;
}

std::int64_t next_index = 0; // frame indices go on across runs, as an encode's do

void BM_send(benchmark::State& state) {
  const auto& frames = bench::h264_1080p_stream();
  if (frames.empty()) {
    state.SkipWithError("no libx264");
    return;
  }
  auto& all = links();
  while (all.size() < max_viewers) {
    all.push_back(std::make_unique<link_t>());
    if (!all.back()->error.empty()) {
      state.SkipWithError(all.back()->error.c_str());
      all.pop_back();
      return;
    }
  }
  const auto count = static_cast<std::size_t>(state.range(0));
  auto encode_mail = std::make_shared<safe::mail_raw_t>();
  webrtc_encodes::members_t members{encode_mail->event<bool>(mail::idr),
                                    encode_mail->event<input::touch_port_t>(mail::touch_port)};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint64_t> seen(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& viewer = *all[i]->viewer;
    members.add({viewer.guest.id,
                 viewer.media.mail,
                 viewer.media.mail->queue<video::packet_t>(mail::video_packets),
                 viewer.media.controls,
                 viewer.media.layers,
                 {}},
                start);
    seen[i] = all[i]->peer.frames();
  }
  const auto send = [&](std::size_t frame) {
    const auto& au = *frames[frame];
    auto packet = std::make_unique<video::packet_raw_generic>(au, next_index++, frame == 0);
    auto deliveries = members.route(*packet, std::chrono::steady_clock::now());
    webrtc_encodes::deliver(deliveries, std::move(packet));
    return static_cast<double>(au.size());
  };
  // Key frames until every peer has one: a connection that just came up may still lose the
  // first, and a viewer that missed frames waits for a key frame anyway.
  for (int tries = 0;; ++tries) {
    send(0);
    bool all_have = true;
    for (std::size_t i = 0; i < count; ++i) {
      all_have = all[i]->peer.wait_frames(seen[i] + 1, 200ms) && all_have;
    }
    if (all_have) {
      break;
    }
    if (tries == 50) {
      state.SkipWithError("a viewer's peer got no key frame");
      return;
    }
  }
  std::size_t frame = 1;
  double bytes = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      seen[i] = all[i]->peer.frames();
    }
    bytes += send(frame);
    frame = (frame + 1) % frames.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (!all[i]->peer.wait_frames(seen[i] + 1, 2s)) {
        state.SkipWithError("a viewer's peer did not get the frame");
        return;
      }
    }
  }
  state.counters["kB/frame"] =
      state.iterations() > 0 ? bytes / 1000.0 / static_cast<double>(state.iterations()) : 0.0;
}
BENCHMARK(BM_send)
    ->ArgNames({"viewers"})
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(240)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// One 1080p frame through the engine's encoder session: attach the pixel buffer, encode, take
// the packet.
void BM_encode(benchmark::State& state) { bench::encode_native_1080p(state); }
BENCHMARK(BM_encode)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The usual table, then each count against one encode and the cost of each viewer after the
// first.
class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    const double encode = median("BM_encode/");
    const double one = median("BM_send/viewers:1");
    std::printf("\none 1080p frame, encode %.1f us\n", encode);
    for (const char* n : {"1", "4", "8"}) {
      const double all = median(std::string("BM_send/viewers:") + n);
      if (all <= 0) {
        continue;
      }
      std::printf("  to %s viewer(s): %.1f us per frame; / encode = %.3f", n, all,
                  encode > 0 ? all / encode : 0.0);
      if (std::stod(n) > 1 && one > 0) {
        const double extra = (all - one) / (std::stod(n) - 1.0);
        std::printf("; %.1f us per viewer after the first; / encode = %.3f", extra,
                    encode > 0 ? extra / encode : 0.0);
      }
      std::printf("\n");
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  int status = 0;
  {
    ratio_reporter_t reporter;
    status = bench::run_benchmarks(argc, argv, reporter);
  }
  links().clear();
  return status;
}
