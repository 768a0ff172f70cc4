#pragma once
// The media capability probe behind the `capabilities` command.

class QJsonObject;

class MediaProbe {
public:
  // Writes `capabilities` with the probed "display" and "decoders" members as one compact
  // JSON line on standard output. A probe still running `deadline` milliseconds after the
  // start ends the process (status 0) with what it has, after a line on standard error.
  static void printCapabilities(const QJsonObject& capabilities, int deadline);

  // No Dock icon and no menu bar: the process is a background application.
  static void beBackgroundApp();
  // Whether the display at `index` of the active displays can show HDR; false for an
  // unknown index or display.
  static bool displayHdr(int index);
};
