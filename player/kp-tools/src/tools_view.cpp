#include "kp_tools/tools_view.h"

#include <nlohmann/json.hpp>

namespace kestrove_player::tools_view {

ToolsView::ToolsView(std::shared_ptr<session_tools::StreamTools> tools, std::shared_ptr<coach::CoachStream> coach,
                     std::shared_ptr<tools_layer_mac::ToolsLayer> surface, ToolsSetup setup)
    : tools_(std::move(tools)), coach_(std::move(coach)), surface_(std::move(surface)), setup_(std::move(setup)) {
  auto facts = ui_.facts;
  if (const auto* offered = std::get_if<ToolsSetup::MicOffered>(&setup_.microphone))
    facts.mic.kind = offered->muted ? kp_coach::tools::MicFact::Muted : kp_coach::tools::MicFact::Live;
  else facts.mic.reason = std::get<std::string>(setup_.microphone);
  ui_.set_facts(std::move(facts), 0);
  ui_.stats_on = setup_.overlay;
}

void ToolsView::attach(std::shared_ptr<session_tools::StreamTools> tools, std::shared_ptr<coach::CoachStream> coach,
                       std::shared_ptr<tools_layer_mac::ToolsLayer> surface) {
  tools_ = std::move(tools);
  coach_ = std::move(coach);
  surface_ = std::move(surface);
}

std::vector<kp_coach::tools::Command> ToolsView::update(double, double, double, double, std::uint32_t,
                                                        std::uint32_t, std::uint32_t, double) {
  if (surface_) surface_->show_nothing();
  return ui_.take_commands();
}

void ToolsView::status_event(const nlohmann::json& event) {
  if (!event.is_object()) return;
  const auto name = event.find("event");
  using kp_coach::tools::MicFact;
  const auto kind = ui_.facts.mic.kind;
  if (name == event.end() || *name != "mic" || (kind != MicFact::Live && kind != MicFact::Muted)) return;
  // Only the two states of a running microphone move the tile; the others leave it as it is.
  const auto state = event.find("state");
  if (state == event.end() || !state->is_string()) return;
  auto facts = ui_.facts;
  if (*state == "muted") facts.mic.kind = MicFact::Muted;
  else if (*state == "live") facts.mic.kind = MicFact::Live;
  else return;
  ui_.set_facts(std::move(facts), 0);
}

} // namespace kestrove_player::tools_view
