#include "live_stream.h"

#include <cstdio>
#include <cstdlib>

#include "kp_types/clock.h"

namespace kestrove_player::live {

session::Applied Stream::apply_prefs(const session::StreamPrefs& prefs) {
  const std::lock_guard lock(p_.budget->mutex);
  live_budget::LiveBudget& budget = p_.budget->budget;
  budget.set_prefs(prefs);
  budget.replan();
  p_.sends->prefs(budget);
  return applied_rates(budget.prefs_limits());
}

void Stream::started() {
  if (p_.mic) p_.mic->control->connected(p_.mic->transport, p_.mic->host_has_mic);
}

void Stream::command(const control::Command& command) {
  if (p_.mic) p_.mic->control->command(command);
  const std::uint64_t now_ms = kp_types::clock::now_us() / 1000;
  if (p_.coach && p_.coach->client) {
    if (const auto* marks = std::get_if<control::cmd::Marks>(&command)) {
      p_.coach->client->set_tool(marks->mode, now_ms);
      p_.coach->wake();
    } else if (std::holds_alternative<control::cmd::MarksClear>(command)) {
      p_.coach->client->clear_mine(now_ms);
      p_.coach->wake();
    } else if (std::holds_alternative<control::cmd::MarksAsk>(command)) {
      p_.coach->client->request_draw(now_ms);
      p_.coach->wake();
    }
  }
  if (!p_.tools) return;
  if (const auto* inputs = std::get_if<control::cmd::Inputs>(&command)) {
    const session_tools::Rights rights = p_.tools->rights();
    if ((inputs->kind & rights.granted) == 0) return;
    const std::uint8_t off = inputs->off ? static_cast<std::uint8_t>(rights.off | inputs->kind)
                                         : static_cast<std::uint8_t>(rights.off & ~inputs->kind);
    if (off != rights.off) p_.tools->input_self(off);
  } else if (const auto* done = std::get_if<control::cmd::ClipDone>(&command)) {
    p_.tools->clip_done(done->id);
  }
}

std::string coach_counters_line(const coach::CoachStats& c) {
  const auto n = [](const std::atomic<std::uint64_t>& v) { return std::to_string(v.load()); };
  return "coach: received rosters " + n(c.rosters) + ", pointer messages " + n(c.pointer_messages) +
         " (others' entries " + n(c.others_pointers) + "), ink " + n(c.inks) + " (" + n(c.ink_points) +
         " points), pings " + n(c.pings) + ", clears " + n(c.clears) + "; sent pointer " + n(c.sent_pointers) +
         ", ink " + n(c.sent_inks) + " (" + n(c.sent_ink_points) + " points), mode " + n(c.sent_modes) +
         ", request " + n(c.sent_requests) + ", refused " + n(c.refused_sends) + "\n";
}

void Stream::stop(bool quit_app) {
  p_.stopping->store(true);
  p_.listener->drop_sender();
  if (p_.cursor) p_.cursor->stop();
  if (p_.coach) {
    if (p_.coach->client) p_.coach->client->stop();
    p_.coach->wake();
  }
  if (p_.mic) p_.mic->control->session_ending();
  p_.sends->clear();
  p_.panner.stop();
  p_.surface->stop_input(std::chrono::seconds(1));
  if (p_.connection) {
    p_.connection->stop_internal();
    p_.connection.reset();
  }
  if (p_.frames) p_.frames->stop();
  if (p_.decoder.joinable()) p_.decoder.join();
  // The decoder thread held the other reference; the last one shuts the thread down.
  p_.stats.reset();
  p_.surface->set_listener(std::nullopt);
  p_.presenter.reset();
  if (quit_app && p_.http) {
    if (auto done = p_.http->cancel(); !done) {
      const std::string line = "kestrove-player: quitting the host app failed: " + done.error().text() + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
  }
  if (p_.latency) p_.latency->flush_log();
  if (std::getenv("KESTROVE_PLAYER_DEBUG") && p_.coach_stats) {
    std::fputs(coach_counters_line(*p_.coach_stats).c_str(), stderr);
    std::fflush(stderr);
  }
}

Stream::~Stream() {
  p_.activity.reset();
  p_.connection.reset();
  if (p_.frames) p_.frames->stop();
  if (p_.decoder.joinable()) p_.decoder.detach();
}

} // namespace kestrove_player::live
