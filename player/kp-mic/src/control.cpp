#include "kp_mic/control.h"

namespace kestrove_player::mic {

std::shared_ptr<MicControl> MicControl::create(std::string device, bool muted,
                                               std::shared_ptr<status::StatusSink> sink,
                                               std::shared_ptr<MicBackend> backend, ClockFn clock) {
  auto control = std::shared_ptr<MicControl>(new MicControl(std::move(device), muted, std::move(sink)));
  // A status reported after the control is gone is dropped.
  std::weak_ptr<MicControl> weak = control;
  control->sender_ = std::make_unique<MicSender>(std::move(backend), std::move(clock),
                                                 [weak](MicStatus status, std::optional<Ack> ack) {
                                                   if (auto c = weak.lock()) c->on_status(status, ack);
                                                 });
  control->acks_ = std::make_shared<MicAcks>(control->sender_->shared());
  return control;
}

void MicControl::command(const control::Command& command) {
  namespace cmd = control::cmd;
  std::optional<MicStatus> report;
  {
    const std::lock_guard lock(mutex_);
    if (std::holds_alternative<cmd::MicMute>(command) || std::holds_alternative<cmd::MicUnmute>(command)) {
      const bool muted = std::holds_alternative<cmd::MicMute>(command);
      const bool changed = muted != muted_;
      muted_ = muted;
      if (changed && sender_->running()) {
        sender_->set_muted(muted);
        report = muted ? MicStatus::muted : MicStatus::live;
      }
    } else if (std::holds_alternative<cmd::MicOn>(command)) {
      wanted_.store(true);
      if (transport_ && host_accepts_.value_or(false) && !sender_->running())
        sender_->start(device(), muted_, transport_);
    } else if (std::holds_alternative<cmd::MicOff>(command)) {
      wanted_.store(false);
      sender_->stop();
    }
  }
  if (report) on_status(*report, std::nullopt);
}

void MicControl::connected(std::shared_ptr<MicTransport> transport, bool host_accepts) {
  bool refused = false;
  {
    const std::lock_guard lock(mutex_);
    transport_ = std::move(transport);
    host_accepts_ = host_accepts;
    if (wanted_.load()) {
      if (host_accepts) sender_->start(device(), muted_, transport_);
      else refused = true;
    }
  }
  if (refused) on_status(MicStatus::refused, std::nullopt);
}

void MicControl::session_ending() {
  const std::lock_guard lock(mutex_);
  sender_->stop();
  transport_.reset();
  host_accepts_.reset();
}

void MicControl::on_status(MicStatus status, std::optional<Ack> ack) {
  if (sink_) status::emit(*sink_, "mic", status_fields(status, ack));
  if (status == MicStatus::refused) {
    const std::lock_guard lock(mutex_);
    sender_->stop();
  }
}

bool MicControl::running() {
  const std::lock_guard lock(mutex_);
  return sender_->running();
}

} // namespace kestrove_player::mic
