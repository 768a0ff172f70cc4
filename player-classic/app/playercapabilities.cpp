#include "playeroptions.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace {

// The client capability bits the player can declare to a host; a stream without the
// microphone leaves 0x008 out.
constexpr std::uint32_t k_ClientCaps = 0x7C9;

struct cap_name_t {
  std::uint32_t bit;
  const char* name;
};

constexpr cap_name_t k_CapNames[] = {
    {0x001, "frame_timing"}, {0x008, "mic"},    {0x040, "budget"},       {0x080, "cursor"},
    {0x100, "rewind"},       {0x200, "coach"}, {0x400, "input_rights"},
};

constexpr const char* k_Commands[] = {"stream", "identity", "capabilities"};

// What the standard-input reader accepts; valued forms are listed without their value.
constexpr const char* k_StdinCommands[] = {
    "quit",          "view fit",      "view fill",   "view toggle",  "prefs data-saver",
    "prefs max-fps", "prefs max-bitrate", "mic mute", "mic unmute",   "mic on",
    "mic off",       "marks off",     "marks point", "marks draw",   "marks clear",
    "marks ask",     "clip",          "clip save",   "clip discard", "clip cancel",
    "clip edit",     "clip done",     "tools open",  "tools close",  "tools toggle",
    "controls controller", "controls mouse-keys",
};

// What the in-stream tool bar offers.
constexpr const char* k_Tools[] = {"bar", "clip_card", "clip_edit", "my_controls", "marks_mode"};

template <std::size_t N> QJsonArray strings(const char* const (&list)[N])
{
  QJsonArray array;
  for (const char* item : list) {
    array.append(QString::fromLatin1(item));
  }
  return array;
}

} // namespace

QJsonObject PlayerOptions::capabilitiesJson()
{
  QJsonArray options;
  for (const QString& name : optionNames()) {
    options.append(QStringLiteral("--") + name);
  }

  QJsonArray caps;
  for (const cap_name_t& cap : k_CapNames) {
    if ((k_ClientCaps & cap.bit) != 0) {
      caps.append(QString::fromLatin1(cap.name));
    }
  }

  QJsonArray goals;
  for (QualityPlan::Goal goal : {QualityPlan::Goal::Performance, QualityPlan::Goal::Balanced, QualityPlan::Goal::Quality}) {
    goals.append(QString::fromLatin1(QualityPlan::goalName(goal)));
  }

  QJsonObject document;
  document.insert(QStringLiteral("tallowfen_version"), QString::fromLatin1(PlayerVersion::k_Text));
  document.insert(QStringLiteral("farrowick_version"), QStringLiteral("6.2.0"));
  document.insert(QStringLiteral("protocol_revision"), 5);
  document.insert(QStringLiteral("tfcaps"), QString::number(k_ClientCaps, 16));
  document.insert(QStringLiteral("caps"), caps);
  document.insert(QStringLiteral("commands"), strings(k_Commands));
  document.insert(QStringLiteral("options"), options);
  document.insert(QStringLiteral("stdin_commands"), strings(k_StdinCommands));
  document.insert(QStringLiteral("tools"), strings(k_Tools));
  document.insert(QStringLiteral("goals"), goals);
  document.insert(QStringLiteral("default_goal"), QString::fromLatin1(QualityPlan::goalName(QualityPlan::Goal::Balanced)));
  return document;
}
