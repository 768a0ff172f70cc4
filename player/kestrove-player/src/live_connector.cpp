#include "live_connector.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <CoreMedia/CoreMedia.h>
#include <VideoToolbox/VideoToolbox.h>

#include "gs_http/client.h"
#include "gs_session/connection.h"
#include "gs_session/media.h"
#include "kp_render/metal.h"
#include "kp_types/clock.h"
#include "kp_budget/lan.h"
#include "kp_types/media.h"
#include "live_cancel.h"
#include "live_clips.h"
#include "live_coach.h"
#include "live_input.h"
#include "live_listener.h"
#include "live_rules.h"
#include "live_stream.h"
#include "view_pan.h"

namespace kestrove_player::live {

namespace {

using session::ConnectFailure;
using std::chrono::seconds;

constexpr seconds window_wait{10};

ConnectFailure failure(std::string text) { return {std::move(text), status::stream_start_failed}; }

std::uint64_t now_ms() { return kp_types::clock::now_us() / 1000; }

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

// The clip editor's hand-over folder "clip-edits" beside the identity folder; none without a
// parent folder or unless both --clip-editor and --control-stdin were given.
std::optional<session_tools::EditorLink> editor_link(const options::Options& o) {
  if (!o.clip_editor || !o.control_stdin) return std::nullopt;
  std::filesystem::path id = std::filesystem::path(o.identity_dir).lexically_normal();
  if (!id.has_filename()) id = id.parent_path();
  const std::filesystem::path parent = id.parent_path();
  if (parent.empty()) return std::nullopt;
  return session_tools::EditorLink(parent / "clip-edits");
}

// The host's clock as its clock probes tell it, once the stream's control exists.
class HostClock {
public:
  void bind(const std::shared_ptr<gs_session::control::Shared>& control) {
    const std::lock_guard lock(mutex_);
    control_ = control;
  }
  // Microseconds, 0 while no probe has been answered.
  std::uint64_t now_us() const {
    std::shared_ptr<gs_session::control::Shared> control;
    {
      const std::lock_guard lock(mutex_);
      control = control_.lock();
    }
    if (!control) return 0;
    const auto offset = control->session().clock_offset();
    if (!offset) return 0;
    const std::int64_t host = static_cast<std::int64_t>(kp_types::clock::now_us()) + offset->offset_us;
    return host > 0 ? static_cast<std::uint64_t>(host) : 0;
  }

private:
  mutable std::mutex mutex_;
  std::weak_ptr<gs_session::control::Shared> control_;
};

std::string host_display_name(const std::string& name) {
  const auto first = name.find_first_not_of(" \t\r\n\f\v");
  return first == std::string::npos ? std::string("the host") : name;
}

} // namespace

LiveConnector::LiveConnector(const options::Options& options, identity::Identity identity,
                             std::string server_cert_pem, std::shared_ptr<window::VideoSurface> surface,
                             std::shared_ptr<status::StatusSink> sink)
    : options_(options), identity_(std::move(identity)), server_cert_pem_(std::move(server_cert_pem)),
      surface_(std::move(surface)), sink_(std::move(sink)),
      budget_(std::make_shared<RunBudget>(live_budget::BudgetOptions::from(options))), editor_(editor_link(options)) {
  if (options_.mic)
    mic_ = mic::MicControl::create(options_.mic_device, options_.mic_muted, sink_, mic::default_backend(),
                                   [] { return kp_types::clock::now_us(); });
}

LiveConnector::~LiveConnector() { latency_->close_log(); }

session::ConnectResult LiveConnector::connect(const session::StreamPrefs& prefs,
                                              std::shared_ptr<std::atomic<bool>> cancel, session::Sender sender) {
  const std::string& host = options_.host;
  if (!options_.latency_log.empty() && !latency_log_opened_) {
    latency_log_opened_ = true;
    (void)latency_->open_log(options_.latency_log); // the session has already warned when it cannot be written
  }
  gs_http::ClientIdentity client{identity_.cert_pem, identity_.key_pem, identity_.unique_id};
  gs_http::HostAddress address{host, options_.http_port, options_.https_port};
  auto made = gs_http::HttpClient::create(client, address, server_cert_pem_);
  if (!made) return ConnectFailure{"Unable to use the identity: " + made.error().text(), status::identity};
  auto http = std::make_shared<gs_http::HttpClient>(std::move(*made));

  auto info_result = http->server_info(false);
  if (!info_result) {
    const auto& e = info_result.error();
    return ConnectFailure{(e.host_answered() ? "Host " + host + " returned an error: " : "Unable to reach " + host + ": ") +
                              e.text(),
                          status::host_unreachable};
  }
  const gs_http::ServerInfo info = std::move(*info_result);
  if (!info.paired)
    return ConnectFailure{"The host did not accept this Player over HTTPS: its client certificate is not paired with "
                          "the host, or the host's certificate differs from --server-cert",
                          status::not_paired};
  const live_budget::HostFacts facts = host_facts(info);

  auto apps = http->app_list();
  if (!apps)
    return ConnectFailure{"Unable to fetch the app list: " + apps.error().text(),
                          apps.error().is_status(401) ? status::not_paired : status::host_unreachable};
  const gs_http::App* app = find_app(*apps, options_.app);
  if (!app)
    return ConnectFailure{"App \"" + options_.app + "\" is not on the host (available: " + app_titles(*apps) + ")",
                          status::app_not_found};
  if (info.current_game != 0 && info.current_game != app->id)
    return ConnectFailure{"The host is streaming another app (" + busy_name(*apps, info.current_game) + ")",
                          status::host_busy};
  const bool lan = budget::lan_address(host);
  if (cancel->load()) return failure("cancelled");

  const auto screen = surface_->screen(window_wait);
  if (!screen) return failure("The Player window could not be created");

  live_budget::LaunchPlan plan;
  {
    const std::lock_guard lock(budget_->mutex);
    live_budget::LiveBudget& budget = budget_->budget;
    if (!budget.facts_seeded() || prefs.native_quality) budget.seed_facts(facts);
    std::uint32_t w, h;
    if (screen->display_width > 0 && screen->display_height > 0) {
      const double k = options_.window_mode == options::WindowMode::windowed ? 0.9 : 1.0;
      w = static_cast<std::uint32_t>(std::lround(screen->display_width * k));
      h = static_cast<std::uint32_t>(std::lround(screen->display_height * k));
    } else {
      w = std::max<std::uint32_t>(screen->inner_width, 2);
      h = std::max<std::uint32_t>(screen->inner_height, 2);
    }
    plan = budget.plan_launch(prefs, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), screen->refresh_hz);
  }

  auto layer = surface_->target(window_wait);
  if (!layer) return failure("The Player window has no video surface");
  auto renderer = kp_render::metal::MetalRenderer::create();
  if (auto* error = std::get_if<kp_render::metal::RenderError>(&renderer)) {
    return failure("Unable to initialize the Metal renderer: " + error->text());
  }

  const std::uint32_t formats =
      supported_formats(options_.codec, static_cast<std::uint32_t>(info.server_codec_mode_support),
                        VTIsHardwareDecodeSupported(kCMVideoCodecType_HEVC), VTIsHardwareDecodeSupported(kCMVideoCodecType_AV1));

  std::array<std::uint8_t, 16> key{}, iv{};
  if (::getentropy(key.data(), key.size()) != 0 || ::getentropy(iv.data(), iv.size()) != 0) {
    std::fputs("kestrove-player: OS random generator failed\n", stderr);
    std::abort();
  }
  const std::int32_t packet_size = lan ? 1392 : 1024;
  const auto ext = extension_settings(info, options_, plan.view_mode);

  gs_http::LaunchParams launch;
  launch.extension_query = ext.launch_url_query_parameters();
  launch.remote_input_key = key;
  launch.remote_input_key_id = iv;
  launch.app_id = app->id;
  launch.width = plan.width;
  launch.height = plan.height;
  launch.fps = plan.fps;
  launch.video_formats = formats;
  launch.audio_configuration = 0x302CA;
  launch.sops = true;
  launch.gamestream_server_quirk = info.gamestream_server;
  const bool resume = info.current_game == app->id;
  launch.resume = resume;
  auto url = resume ? http->resume(launch) : http->launch(launch);
  if (!url) return failure("Unable to start the app: " + url.error().text());
  if (cancel->load()) return failure("cancelled");

  auto audio_state = std::make_shared<AudioState>();
  auto media = std::make_unique<gs_session::media::GsMedia>(
      audio_callback(volume_, audio_state, env_set("KESTROVE_PLAYER_TEST_SILENT_AUDIO")));
  auto media_handle = media->handle();
  auto host_clock = std::make_shared<HostClock>();
  auto tools = std::make_shared<session_tools::StreamTools>(
      session_tools::clips_dir(), host_display_name(options_.name), editor_, volume_,
      [surface = surface_] { surface->post(window::ui_event::Tools{}); },
      [sender](std::string name, nlohmann::json fields) {
        sender.send(session::input::Stream{session::stream_event::Event{std::move(name), std::move(fields)}});
      },
      [shown = shown_host_us_] { return shown->load(); }, [host_clock] { return host_clock->now_us(); });
  auto coach = std::make_shared<coach::CoachStream>();
  coach->client = kp_coach::client::Client::create();
  coach->wake_callback = [surface = surface_] { surface->post(window::ui_event::Coach{}); };
  auto coach_stats = std::make_shared<coach::CoachStats>();
  auto listener = std::make_shared<Listener>(sender, env_set("KESTROVE_PLAYER_GS_LOG"), tools,
                                             ListenerTakers{surface_, cursor_, mic_ ? mic_->acks() : nullptr,
                                                            env_set("KESTROVE_PLAYER_DEBUG"), coach, coach_stats});

  gs_session::connection::ConnectionStartRequest request;
  request.server.address = host;
  request.server.app_version = info.app_version;
  if (!info.gfe_version.empty()) request.server.gfe_version = info.gfe_version;
  request.server.rtsp_session_url = *url;
  request.server.server_codec_mode_support = static_cast<std::uint32_t>(info.server_codec_mode_support);
  request.tallowfen = ext;
  request.listener = listener;
  request.media = std::move(media);
  auto abort = std::make_shared<std::atomic<bool>>(false);
  request.stop = abort;
  auto& s = request.stream;
  s.width = plan.width;
  s.height = plan.height;
  s.fps = plan.fps;
  s.bitrate = plan.bitrate_kbps;
  s.packet_size = packet_size;
  s.streaming_remotely = 2;
  s.audio_configuration = 0x302CA;
  s.supported_video_formats = formats;
  s.client_refresh_rate_x100 = static_cast<std::int32_t>(std::lround(screen->refresh_hz * 100.0));
  s.color_space = 1;
  s.color_range = 0;
  s.encryption_flags = 0xFFFFFFFF;
  s.remote_input_key = key;
  s.remote_input_iv = iv;

  gs_session::connection::StartResult started = [&] {
    CancelWatcher watcher(cancel, abort);
    return gs_session::connection::Connection::start(std::move(request));
  }();
  if (!started) {
    if (auto text = listener->failure()) return failure(*text);
    return failure("Starting " + started.error().text());
  }
  std::unique_ptr<gs_session::connection::Connection> connection = std::move(started.connection());
  const auto control = connection->control();
  if (!control || !connection->parameters()) {
    std::fputs("kestrove-player: started connection has no control stream\n", stderr);
    std::abort();
  }
  host_clock->bind(control);
  const auto& params = *connection->parameters();
  const std::uint32_t bits = params.negotiated_video_format;
  const auto format = kp_types::media::VideoFormat::from_quelbrook_bit(bits);
  if (!format) {
    gs_session::connection::Connection::stop(std::move(connection));
    return failure("The host chose an unknown video format " + hex(bits));
  }
  auto frames = media_handle->frames();
  if (!frames) {
    gs_session::connection::Connection::stop(std::move(connection));
    return failure("The video stream did not start");
  }

  auto counters = std::make_shared<Counters>();
  latency_->reset();
  latency_->set_reports_display_time(true);
  std::shared_ptr<PresentTrace> trace = PresentTrace::from_environment();
  auto presenter = std::make_shared<kp_render::present::Presenter>(
      layer, std::move(std::get<0>(renderer)),
      presenter_config(options_.present, static_cast<float>(params.stream.fps), screen->refresh_hz),
      present_callback(counters, trace, latency_, shown_host_us_),
      kp_render::present::ShownStamp(coach->shown_frame, &coach->shown_frame->stamp));
  presenter->set_fill(plan.fill);
  coach->overlay = presenter_overlay(presenter);
  coach->frame_width = params.stream.width;
  coach->frame_height = params.stream.height;
  coach->fill = plan.fill;

  std::uint8_t goal;
  std::int32_t bitrate;
  {
    const std::lock_guard lock(budget_->mutex);
    live_budget::LiveBudget& budget = budget_->budget;
    bitrate = budget.stream_started(params.stream.fps, params.stream.bitrate, bits, now_ms());
    goal = budget.report().goal;
  }

  std::shared_ptr<stats::StatsThread> stats_thread;
  try {
    std::shared_ptr<status::StatusSink> stats_sink = sink_;
    if (!options_.stats)
      stats_sink = std::make_shared<stats::WindowLines>(
          [surface = surface_](nlohmann::json&& value) { surface->post(window::ui_event::Status{std::move(value)}); });
    stats_thread = std::make_shared<stats::StatsThread>(stats::StatsThread::start(std::move(stats_sink)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrove-player: %s\n", e.what());
    std::abort();
  }

  auto sends = std::make_shared<Sends>(control, ext.goal);
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  DecoderSetup decoder{.queue = frames,
                       .format = *format,
                       .format_bits = bits,
                       .width = params.stream.width,
                       .height = params.stream.height,
                       .presenter = presenter,
                       .counters = counters,
                       .latency = latency_,
                       .budget = budget_,
                       .sends = sends,
                       .control = control,
                       .stopping = stopping,
                       .stats = stats_thread,
                       .debug = env_set("KESTROVE_PLAYER_DEBUG"),
                       .sender = sender};
  std::thread decoder_thread;
  try {
    decoder_thread = start_decoder(std::move(decoder));
  } catch (const std::system_error& e) {
    gs_session::connection::Connection::stop(std::move(connection));
    return ConnectFailure{std::string("Unable to start the decoder thread: ") + e.what(), status::internal};
  }
  sends->set();
  const std::array<std::uint8_t, 2> visible{1, 1};
  sends->message(0x5601, visible);
  const view::Region region{plan.crop_x, plan.crop_y, plan.crop_width, plan.crop_height, plan.view_mode};
  const auto view = view::view_message(region);
  sends->message(view::view_message_type, view);
  auto pointer = std::make_shared<input::PointerShare>();
  view::Panner panner = view::Panner::start(
      region, pointer, [control](std::uint16_t type, std::span<const std::uint8_t> payload) {
        gs_session::control::ControlHandle(control).tf_send_control_message(type, payload, true);
      });

  const std::uint32_t effective = effective_caps(ext);
  cursor_->start((effective & 0x80) != 0,
                 [sends](std::uint16_t type, std::span<const std::uint8_t> payload) { sends->message(type, payload); });
  const bool coach_allowed = ext.mode == 2 && (ext.host_capabilities & ext.client_capabilities & 0x200) != 0;
  listener->start_coach([&](kp_coach::client::Client& client) {
    client.start((effective & 0x200) != 0,
                 std::make_shared<CoachSender>(
                     [control](std::uint16_t type, std::span<const std::uint8_t> payload, bool reliable) {
                       return gs_session::control::ControlHandle(control).tf_send_control_message(type, payload,
                                                                                                  reliable);
                     },
                     coach_stats, coach_allowed),
                 now_ms());
  });
  // The clip calls go on a client of their own; without one the tools simply have no clips.
  std::shared_ptr<session_tools::ClipHttp> clips;
  if (auto clip_http = gs_http::HttpClient::create(client, address, server_cert_pem_))
    clips = std::make_shared<ClipHttps>(std::make_shared<gs_http::HttpClient>(std::move(*clip_http)));
  tools->connected(
      effective, [sends](std::uint16_t type, std::span<const std::uint8_t> payload) { sends->message(type, payload); },
      std::move(clips));
  window::ui_event::Stream hand_over;
  hand_over.tools = tools;
  hand_over.coach = coach;
  hand_over.pointer = pointer;
  if (const auto& stream = connection->input_stream()) hand_over.target = std::make_shared<GsInput>(stream);
  hand_over.round_trip = [control]() -> std::optional<std::uint32_t> {
    if (auto rtt = gs_session::control::ControlHandle(control).estimated_rtt_info()) return rtt->first;
    return std::nullopt;
  };
  hand_over.host_features = params.host_feature_flags;
  hand_over.width = params.stream.width;
  hand_over.height = params.stream.height;
  hand_over.absolute_mouse = options_.absolute_mouse.value_or(false);
  // Input-sequence markers only for a host that reads them.
  hand_over.numbering = (effective & 0x10) != 0;
  hand_over.cursor = cursor_;
  surface_->post(std::move(hand_over));
  surface_->post(window::ui_event::HostCursor{0});

  ConnectedInput in;
  in.format_bits = bits;
  in.width = params.stream.width;
  in.height = params.stream.height;
  in.fps = params.stream.fps;
  in.bitrate_kbps = static_cast<std::uint32_t>(std::max(bitrate, 0));
  in.audio_channels = params.stream.audio_channel_count();
  in.plan = plan;
  in.goal = goal;
  in.host_caps = info.tallowfen_caps.value_or(0);
  in.effective = effective;
  in.lan = lan;
  if (auto rtt = gs_session::control::ControlHandle(control).estimated_rtt_info()) in.rtt_ms = rtt->first;
  in.source_width = info.tallowfen_display_width;
  in.source_height = info.tallowfen_display_height;
  in.source_fps = info.tallowfen_display_fps;

  StreamParts parts;
  parts.http = http;
  parts.connection = std::move(connection);
  parts.connected = connected_fields(in, options_, prefs);
  parts.activity.emplace(media::mac::Activity::begin());
  parts.frames = frames;
  parts.surface = surface_;
  parts.listener = listener;
  parts.latency = latency_;
  parts.budget = budget_;
  parts.sends = sends;
  parts.stopping = stopping;
  parts.tools = tools;
  parts.coach = coach;
  parts.coach_stats = coach_stats;
  parts.decoder = std::move(decoder_thread);
  parts.presenter = presenter;
  parts.stats = std::move(stats_thread);
  parts.fill = plan.fill;
  parts.cursor = cursor_;
  if (mic_) parts.mic = MicHandOver{mic_, std::make_shared<ControlTransport>(control), (effective & 0x8) != 0};
  parts.pointer = pointer;
  parts.panner = std::move(panner);
  return std::make_unique<Stream>(std::move(parts));
}

void LiveConnector::idle_command(const control::Command& command) {
  if (mic_) mic_->command(command);
}

session::Waiting LiveConnector::waiting_lines() {
  session::Waiting lines;
  if (editor_)
    for (auto& fields : editor_->take_waiting()) lines.emplace_back("clip", std::move(fields));
  return lines;
}

} // namespace kestrove_player::live
