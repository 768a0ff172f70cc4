#pragma once
// Helpers for the stream window and its video: the logging mode of a running stream here; the
// window, display and scaling helpers join with the host access work.

class StreamUtils {
public:
  // While at least one stream runs, log lines are queued to the log writer thread.
  static void enterAsyncLoggingMode();
  static void exitAsyncLoggingMode();
};
