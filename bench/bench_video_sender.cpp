// Encoded frame on the queue to its last datagram received on loopback, through the video
// broadcast thread: 1920x1080 frames from libx264 at 20 Mbit/s, FEC at 20 %, sealed and
// plain. The counter "ratio_to_encode" sets the send time against the measured encode time
// of the same frames.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/globals.h"
#include "stream/stream_session.h"

namespace {

using steady = std::chrono::steady_clock;
namespace asio = boost::asio;
using udp = asio::ip::udp;

struct encoded_t {
  std::vector<std::vector<std::uint8_t>> frames; // after the first (IDR) frame
  double encode_seconds = 0;                     // mean per frame
};

// 60 frames of a moving 1080p picture, encoded as a low-latency stream would be.
const encoded_t& encoded() {
  static const encoded_t result = [] {
    encoded_t out;
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
      return out;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = 1920;
    ctx->height = 1080;
    ctx->time_base = {1, 60};
    ctx->framerate = {60, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->bit_rate = 20'000'000;
    ctx->rc_max_rate = 20'000'000;
    ctx->rc_buffer_size = 20'000'000 / 60;
    ctx->gop_size = 600;
    ctx->max_b_frames = 0;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", "ultrafast", 0);
    av_dict_set(&opts, "tune", "zerolatency", 0);
    if (avcodec_open2(ctx, codec, &opts) < 0) {
      av_dict_free(&opts);
      avcodec_free_context(&ctx);
      return out;
    }
    av_dict_free(&opts);
    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = ctx->width;
    frame->height = ctx->height;
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    double total = 0;
    int timed = 0;
    for (int i = 0; i < 61; ++i) {
      av_frame_make_writable(frame);
      for (int y = 0; y < 1080; ++y) {
        for (int x = 0; x < 1920; ++x) {
          frame->data[0][y * frame->linesize[0] + x] =
              static_cast<std::uint8_t>((x + y * 3 + i * 8) ^ (x * y >> 7));
        }
      }
      for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < 540; ++y) {
          std::memset(frame->data[p] + y * frame->linesize[p], 96 + p * 30 + i % 17, 960);
        }
      }
      frame->pts = i;
      const auto start = steady::now();
      avcodec_send_frame(ctx, frame);
      while (avcodec_receive_packet(ctx, pkt) == 0) {
        if (i > 0) {
          out.frames.emplace_back(pkt->data, pkt->data + pkt->size);
        }
        av_packet_unref(pkt);
      }
      if (i > 0) {
        total += std::chrono::duration<double>(steady::now() - start).count();
        ++timed;
      }
    }
    out.encode_seconds = timed ? total / timed : 0;
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
  }();
  return result;
}

void BM_video_send_1080p(benchmark::State& state) {
  const bool sealed = state.range(0) != 0;
  const auto& enc = encoded();
  if (enc.frames.empty()) {
    state.SkipWithError("libx264 is not available");
    return;
  }
  config::stream.fec_percentage = 20;
  mail::man = std::make_shared<safe::mail_raw_t>();
  auto packets = mail::man->queue<video::packet_t>(mail::video_packets);

  stream::session_t session;
  session.config.packetsize = 1392;
  session.permissions = 0x1;
  session.mail = std::make_shared<safe::mail_raw_t>();
  session.video.idr_events = session.mail->event<bool>(mail::idr);
  session.local_address = asio::ip::make_address("127.0.0.1");
  if (sealed) {
    session.video.cipher.emplace(std::vector<std::uint8_t>(16, 0x5A), false);
  }

  asio::io_context io;
  udp::socket rx(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int size = 16 * 1024 * 1024;
  setsockopt(rx.native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  timeval tv{0, 200000};
  setsockopt(rx.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  session.video.peer = rx.local_endpoint();
  udp::socket tx(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));

  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<char> buf(2048);
    while (!stop) {
      if (::recv(rx.native_handle(), buf.data(), buf.size(), 0) > 0) {
        received.fetch_add(1, std::memory_order_release);
      }
    }
  });
  std::thread sender([&] { stream::videoBroadcastThread(tx); });

  const std::uint64_t datagram_bytes = 1392 + 16 + (sealed ? 32 : 0) + 28;
  std::size_t i = 0;
  std::uint64_t bytes = 0;
  double cpu_total = 0;
  for (auto _ : state) {
    const auto& bits = enc.frames[i++ % enc.frames.size()];
    auto packet =
        std::make_unique<video::packet_raw_generic>(bits, static_cast<std::int64_t>(i), false);
    packet->owner_session = &session;
    packet->capture_time = steady::now();
    const auto encoded_before = session.media_counters.encoded_bytes.load();
    const auto sent_before = session.media_counters.sent_bytes.load();
    const auto expected_before = received.load(std::memory_order_acquire);
    timespec cpu0{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    packets->raise(std::move(packet));
    // The encoded-bytes counter moves once the whole frame is out; then wait for its
    // datagrams to arrive.
    while (session.media_counters.encoded_bytes.load() == encoded_before) {
      std::this_thread::yield();
    }
    const auto shards = (session.media_counters.sent_bytes.load() - sent_before) / datagram_bytes;
    while (received.load(std::memory_order_acquire) - expected_before < shards) {
      std::this_thread::yield();
    }
    timespec cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    cpu_total += (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) * 1e-9;
    bytes += bits.size();
  }
  packets->stop();
  sender.join();
  stop = true;
  reader.join();

  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["encode_ms"] = enc.encode_seconds * 1000;
  state.counters["process_cpu_ms_per_frame"] =
      benchmark::Counter(cpu_total * 1000 / static_cast<double>(state.iterations()));
  state.counters["ratio_to_encode"] =
      benchmark::Counter(enc.encode_seconds, benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_video_send_1080p)
    ->ArgName("sealed")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
