// Checks on a pseudo-terminal after a run, for the GoogleTest suites.
#pragma once

#include <gtest/gtest.h>

#include "pty_terminal.h"

namespace tolvan::testing {

// What every way out of a run must leave: the terminal's mode as before the
// run, the cursor shown, the terminal's own wrapping on. Says which is not.
inline ::testing::AssertionResult terminal_restored(const PtyTerminal& term) {
  if (!same_termios(term.termios_before(), term.termios_now())) {
    return ::testing::AssertionFailure() << "the terminal's mode is not as before the run";
  }
  if (!term.cursor_visible()) return ::testing::AssertionFailure() << "the cursor is hidden";
  if (!term.autowrap()) return ::testing::AssertionFailure() << "wrapping is off";
  return ::testing::AssertionSuccess();
}

}  // namespace tolvan::testing
