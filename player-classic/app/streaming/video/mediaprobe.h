#pragma once
// The media capability probe behind the `capabilities` command.

class QJsonObject;

class MediaProbe {
public:
  // Writes `base` with the probed "display" and "decoders" members as one compact JSON line
  // on standard output; a probe that overruns `deadlineMs` ends the process with what it has.
  static void printCapabilities(const QJsonObject& base, int deadlineMs);
};
