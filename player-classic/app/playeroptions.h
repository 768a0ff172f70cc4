#pragma once
// The player command line: one command word (stream, identity, capabilities) and its options,
// parsed into a plain record that the entry point reads and the launcher copies whole.

#include "qualityplan.h"
#include "streaming/video/presentpolicy.h"

#include <QList>
#include <QString>

#include <cstdint>

class QJsonObject;

class PlayerOptions {
public:
  enum Command : int {
    CommandNone = 0,
    CommandStream = 1,
    CommandIdentity = 2,
    CommandCapabilities = 3,
  };

  enum ViewMode : int {
    ViewFit = 0,
    ViewFill = 1,
    ViewAuto = 2,
  };

  int command = CommandNone;
  QString host;
  std::uint16_t httpsPort = 47984;
  std::uint16_t httpPort = 47989;
  QString app = QStringLiteral("Desktop");
  QString identityDir;
  QString serverCert;
  QString name;           // equals host after a stream parse without --name
  int width = 0;          // 0 = not chosen
  int height = 0;
  int fps = 0;
  int bitrateKbps = 0;    // 0 = no cap
  QString codec = QStringLiteral("auto");
  int windowMode = 0;     // 0 not chosen, 1 full screen, 2 windowed
  ViewMode view = ViewAuto;
  bool stats = false;
  bool overlay = false;
  bool clipEditor = false;
  bool controlStdin = false;
  int hdr = -1;           // -1 not given, 0 off, 1 on
  int yuv444 = -1;
  int absoluteMouse = -1;
  bool qualityAuto = false;
  bool dataSaver = false;
  int tier = 0;           // 2160, 1440, 1080, 720 or 540; 0 = none
  QualityPlan::Goal goal = QualityPlan::Goal::Balanced; // meaningful only with goalSet
  bool goalSet = false;
  bool autoTuning = false;
  PresentMode present = PresentModeBalanced;
  QString latencyLog;
  bool mic = false;
  QString micDevice;
  bool micMuted = false;

  PlayerOptions();

  // `arguments` is the whole list with the program path first. False with a one-line message
  // in *error (the record is then partly filled). --help and --version print and end the
  // process with status 0.
  bool parse(const QList<QString>& arguments, QString* error);

  // The usage text with the player version filled in.
  static QString usage();

  // The fixed part of the capabilities document, from constants and the option table.
  static QJsonObject capabilitiesJson();
  // Every option's name, in the table's order ("help" first).
  static QList<QString> optionNames();
};

namespace PlayerVersion {
// What --version prints and the usage text shows.
inline constexpr const char* k_Text = "0.2.8";
} // namespace PlayerVersion
