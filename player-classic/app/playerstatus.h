#pragma once
// The status lines the desktop app reads from the player's standard output: one compact JSON
// object per line with an "event" member, and the exit codes they announce. This is the one
// writer of standard output while the player streams or makes an identity.

class QJsonObject;
class QString;

namespace PlayerStatus {

enum ExitCode : int {
  ExitOk = 0,
  ExitInternal = 1,
  ExitBadArgs = 2,
  ExitIdentity = 3,
  ExitHostUnreachable = 4,
  ExitNotPaired = 5,
  ExitAppNotFound = 6,
  ExitStreamStartFailed = 7,
  ExitConnectionLost = 8,
  ExitHostBusy = 9,
};

// Sets "event" to `name` (replacing a member of that name) and writes the object as one line,
// written and flushed whole under the process-wide standard-output lock. Callable from any
// thread; write errors are ignored.
void emitEvent(const char* name, QJsonObject fields);

// The "error" event: "code" (the wire name), "exit_code" (the raw number), "message". Ending
// the process is the caller's business.
void emitError(ExitCode code, const QString& message);

// "ok" ... "host_busy" for 0 to 9, "internal" for anything else. Never null.
const char* codeName(ExitCode code);

// "H264", "HEVC", "AV1" or "unknown" from the negotiated video format bits.
QString codecName(int videoFormat);

} // namespace PlayerStatus
