#pragma once
// Stand-in for QuartzCore transactions: nesting per thread, the disable-actions flag (the
// stand-in layers never animate, so it is only remembered), and observers that a window
// shell uses to repaint its layers after each outermost commit.

#include <cstdint>
#include <functional>

class CATransaction {
public:
  static void begin();
  static void setDisableActions(bool disable);
  static bool disableActions();
  // Ends the innermost transaction; the outermost one runs the commit observers on this
  // thread, after the commit (so an observer may itself open a transaction).
  static void commit();
  // Outermost commits made so far in this process.
  static std::uint64_t macsim_commits();

  // Called after every outermost commit on any thread until removed; returns the
  // observer's token. Layer changes made outside a transaction are not announced.
  static std::uint64_t macsim_onCommit(std::function<void()> callback);
  // Once this returns, the observer is not called again (unless it is running right now on
  // another thread).
  static void macsim_removeCommitObserver(std::uint64_t token);
};
