#include "kp_app/session.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace kestrove_player::session {

namespace {

using control::Command;
namespace cmd = control::cmd;

constexpr std::string_view auto_fill_text =
    "Showing the middle of a wide screen \xC2\xB7 Ctrl+Alt+Shift+F to see all";

bool is_quit_input(const Input& in) {
  if (std::holds_alternative<input::WindowClosed>(in) || std::holds_alternative<input::UserQuit>(in))
    return true;
  const auto* c = std::get_if<input::Command>(&in);
  return c && std::holds_alternative<cmd::Quit>(c->command);
}

bool is_mic(const Command& c) {
  return std::holds_alternative<cmd::MicMute>(c) || std::holds_alternative<cmd::MicUnmute>(c) ||
         std::holds_alternative<cmd::MicOn>(c) || std::holds_alternative<cmd::MicOff>(c);
}

nlohmann::json optional_id(const std::optional<std::uint64_t>& id) {
  return id ? nlohmann::json(*id) : nlohmann::json(nullptr);
}

void mic_warning(status::StatusSink& sink) {
  status::emit(sink, "warning", {{"message", "mic commands need --mic"}});
}

// How the streaming state was left.
struct Restart {
  bool for_quality;
};
struct Finish {
  EndReason reason;
};
struct Fail {
  std::string message;
};
using Leave = std::variant<Restart, Finish, Fail>;

} // namespace

std::string_view reason_name(EndReason reason) {
  switch (reason) {
  case EndReason::user_quit: return "user_quit";
  case EndReason::user_quit_app: return "user_quit_app";
  case EndReason::host_ended: return "host_ended";
  case EndReason::quit_requested: return "quit_requested";
  }
  return "quit_requested";
}

void Session::prefs_event(status::StatusSink& sink, const StreamPrefs& p, std::optional<Applied> applied) {
  const bool saver = p.data_saver;
  std::uint32_t max_fps;
  if (p.requested_fps == 0 || p.requested_fps == control::source_value) max_fps = saver ? 30 : 0;
  else max_fps = saver ? std::min<std::uint32_t>(p.requested_fps, 30) : p.requested_fps;
  std::uint32_t max_bitrate;
  if (p.requested_bitrate_kbps == 0) max_bitrate = saver ? 4000 : 0;
  else max_bitrate = saver ? std::min<std::uint32_t>(p.requested_bitrate_kbps, 4000) : p.requested_bitrate_kbps;
  status::emit(sink, "prefs",
               {{"data_saver", saver},
                {"max_fps", max_fps},
                {"max_bitrate_kbps", max_bitrate},
                {"max_height", p.max_height},
                {"native_quality", p.native_quality},
                {"request_id", optional_id(p.request_id)},
                {"requested_fps", p.requested_fps},
                {"requested_bitrate_kbps", p.requested_bitrate_kbps},
                {"fps", applied ? nlohmann::json(applied->first) : nlohmann::json(nullptr)},
                {"bitrate_kbps", applied ? nlohmann::json(applied->second) : nlohmann::json(nullptr)},
                {"applied", applied.has_value()}});
}

void Session::idle_command(const Command& c, StreamPrefs& p, Connector& connector) {
  if (is_mic(c)) {
    if (options.mic) connector.idle_command(c);
    else mic_warning(*sink);
    return;
  }
  if (const auto* v = std::get_if<cmd::DataSaver>(&c)) p.data_saver = v->on;
  else if (const auto* f = std::get_if<cmd::MaxFps>(&c)) p.requested_fps = f->value;
  else if (const auto* b = std::get_if<cmd::MaxBitrate>(&c)) p.requested_bitrate_kbps = b->value;
  else if (const auto* h = std::get_if<cmd::MaxHeight>(&c)) p.max_height = h->value;
  else if (const auto* q = std::get_if<cmd::Quality>(&c)) {
    p.request_id = q->request_id;
    p.max_height = q->height;
    p.requested_fps = q->fps;
    p.requested_bitrate_kbps = q->bitrate_kbps;
    p.native_quality = true;
  } else {
    return; // quit, view, marks, inputs and clip commands need a running stream
  }
  prefs_event(*sink, p, std::nullopt);
}

void Session::ended(status::StatusSink& sink, EndReason reason) {
  status::emit(sink, "ended", {{"exit_code", 0}, {"reason", std::string(reason_name(reason))}});
}

int Session::run(Connector& connector, Receiver& receiver, const Sender& sender) {
  status::emit(*sink, "starting",
               {{"host", options.host},
                {"https_port", options.https_port},
                {"http_port", options.http_port},
                {"app", options.app},
                {"name", options.name}});
  if (!options.latency_log.empty()) {
    const int fd = ::open(options.latency_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
      status::emit(*sink, "warning", {{"message", "Cannot write the latency log " + options.latency_log}});
    else
      ::close(fd);
  }
  StreamPrefs prefs;
  prefs.data_saver = options.data_saver;
  prefs.view = options.view;
  bool quality_pending = false;
  bool auto_fill_noticed = false;

  for (;;) {
    while (auto in = receiver.try_recv()) {
      if (is_quit_input(*in)) {
        *stop = true;
      } else if (const auto* c = std::get_if<input::Command>(&*in)) {
        idle_command(c->command, prefs, connector);
        if (std::holds_alternative<cmd::Quality>(c->command)) quality_pending = true;
      }
    }
    if (*stop) {
      ended(*sink, EndReason::quit_requested);
      return 0;
    }
    ConnectResult result = connector.connect(prefs, stop, sender);
    if (auto* failure = std::get_if<ConnectFailure>(&result)) {
      if (*stop) {
        ended(*sink, EndReason::quit_requested);
        return 0;
      }
      if (!quality_pending) {
        status::emit_error(*sink, failure->code, failure->message);
        return failure->code;
      }
      status::emit(*sink, "quality_error",
                   {{"message", failure->message},
                    {"applied", false},
                    {"request_id", optional_id(prefs.request_id)},
                    {"max_height", prefs.max_height},
                    {"requested_fps", prefs.requested_fps},
                    {"requested_bitrate_kbps", prefs.requested_bitrate_kbps}});
      for (;;) {
        const Input in = receiver.recv();
        if (is_quit_input(in)) {
          ended(*sink, EndReason::quit_requested);
          return 0;
        }
        const auto* c = std::get_if<input::Command>(&in);
        if (c && std::holds_alternative<cmd::Quality>(c->command)) {
          idle_command(c->command, prefs, connector);
          quality_pending = true;
          break;
        }
      }
      continue;
    }

    std::unique_ptr<LiveStream> stream = std::move(std::get<std::unique_ptr<LiveStream>>(result));
    if (prefs.view == options::View::automatic) {
      prefs.view = stream->view();
      prefs.view_auto = true;
    }
    status::emit(*sink, "connected", stream->connected_fields());
    const Applied first = stream->apply_prefs(prefs);
    if (prefs.native_quality) prefs_event(*sink, prefs, first);
    stream->started();
    if (prefs.view == options::View::fill && prefs.view_auto && !auto_fill_noticed) {
      status::emit(*sink, "notice", {{"kind", "auto_fill"}, {"text", std::string(auto_fill_text)}});
      auto_fill_noticed = true;
    }

    std::optional<Leave> leave;
    while (!leave) {
      const Input in = receiver.recv();
      if (const auto* s = std::get_if<input::Stream>(&in)) {
        if (const auto* e = std::get_if<stream_event::Event>(&s->event))
          status::emit(*sink, e->name, e->fields);
        else if (const auto* en = std::get_if<stream_event::Ended>(&s->event))
          leave = Finish{en->reason};
        else if (const auto* f = std::get_if<stream_event::Failed>(&s->event))
          leave = Fail{f->message};
        else
          leave = Restart{false};
      } else if (std::holds_alternative<input::WindowClosed>(in)) {
        leave = Finish{EndReason::user_quit};
      } else if (const auto* q = std::get_if<input::UserQuit>(&in)) {
        leave = Finish{q->quit_app ? EndReason::user_quit_app : EndReason::user_quit};
      } else {
        const Command& c = std::get<input::Command>(in).command;
        if (std::holds_alternative<cmd::Quit>(c)) {
          *stop = true;
          leave = Finish{EndReason::quit_requested};
        } else if (std::holds_alternative<cmd::ViewFit>(c) || std::holds_alternative<cmd::ViewFill>(c)) {
          const auto wanted = std::holds_alternative<cmd::ViewFit>(c) ? options::View::fit : options::View::fill;
          if (wanted != prefs.view) {
            prefs.view = wanted;
            prefs.view_auto = false;
            leave = Restart{false};
          }
        } else if (std::holds_alternative<cmd::ViewToggle>(c)) {
          prefs.view = prefs.view == options::View::fill ? options::View::fit : options::View::fill;
          prefs.view_auto = false;
          leave = Restart{false};
        } else if (std::holds_alternative<cmd::DataSaver>(c) || std::holds_alternative<cmd::MaxFps>(c) ||
                   std::holds_alternative<cmd::MaxBitrate>(c)) {
          if (const auto* v = std::get_if<cmd::DataSaver>(&c)) prefs.data_saver = v->on;
          else if (const auto* f = std::get_if<cmd::MaxFps>(&c)) prefs.requested_fps = f->value;
          else prefs.requested_bitrate_kbps = std::get<cmd::MaxBitrate>(c).value;
          prefs_event(*sink, prefs, stream->apply_prefs(prefs));
        } else if (const auto* h = std::get_if<cmd::MaxHeight>(&c)) {
          if (h->value != prefs.max_height) {
            prefs.max_height = h->value;
            prefs_event(*sink, prefs, std::nullopt);
            leave = Restart{false};
          }
        } else if (std::holds_alternative<cmd::Quality>(c)) {
          idle_command(c, prefs, connector);
          leave = Restart{true};
        } else if (is_mic(c)) {
          if (options.mic) stream->command(c);
          else mic_warning(*sink);
        } else {
          stream->command(c);
        }
      }
    }

    const auto* finish = std::get_if<Finish>(&*leave);
    stream->stop(finish && finish->reason == EndReason::user_quit_app);
    stream.reset();
    if (const auto* restart = std::get_if<Restart>(&*leave)) {
      quality_pending = restart->for_quality;
      continue;
    }
    for (const auto& [name, fields] : connector.waiting_lines()) status::emit(*sink, name, fields);
    if (finish) {
      ended(*sink, finish->reason);
      return 0;
    }
    status::emit_error(*sink, status::connection_lost, std::get<Fail>(*leave).message);
    return status::connection_lost;
  }
}

} // namespace kestrove_player::session
