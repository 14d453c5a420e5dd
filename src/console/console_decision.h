// The console's decision: what the console does next, a pure function of
// where it is, what the terminal shows against the grid, what is pending
// (the signal flags, as signals::pending gives them, and a few facts of the
// console's own) and the time. ConsoleDisplay only carries out the step it
// answers, so that every transition of the console is a row of one table
// (tests/console_decision_test.cpp; docs/design.md shows the same table).
//
// A pass asks again after each screen action (a stop, a continue, a
// resize), each taking its own flag, until a step ends the pass: a frame
// (running), a wait, the wait's end, a break acted on, the give-back. The
// frame rule itself stays decide_frame's.
#pragma once

#include "console/frame_decision.h"
#include "console/signals.h"

namespace tolvan {

// Where the console is: in the run, or inside one of its waits.
enum class ConsolePlace : unsigned char {
  kRunning,         // between operations and polls
  kWaitingForRoom,  // the wait for room in FILES.DIR
  kEscapeWait,      // the wait for the rest of a lone ESC
  kEndWait,         // the terminal brought up to the grid, waiting for it
  kGivingBack,      // the terminal to be closed, the signals put back
  kGivenBack,       // the terminal and the signals are the shell's again
};

// What the terminal shows, against the grid. A stop due is the stop flag
// (signals::kStop) pending.
enum class ScreenState : unsigned char {
  kFollowing,    // the grid's changes, as frames
  kRepaintDue,   // resized: the size read, clear and paint at the next frame
  kStopped,      // given back and stopped: the process has been continued
  kTakeOverDue,  // continued: the take-over and a repaint at the next frame
};

// The console's facts beside the signal flags (signals::Pending), in the
// same word.
inline constexpr unsigned kTerminalOpen = 1u << 8;  // a terminal (else headless: no screen)
inline constexpr unsigned kTerminalIdle = 1u << 9;  // room on the terminal: no frame queued
inline constexpr unsigned kGridChanged = 1u << 10;  // the grid holds changes not sent
inline constexpr unsigned kWaited = 1u << 11;       // the place's wait has just been made
inline constexpr unsigned kWaitDone = 1u << 12;  // and ended on its own: room, all written, a byte
static_assert(signals::kAllPending < kTerminalOpen, "the facts stay clear of the flags");

// What a wait's end tells the next question: whether it ended on its own.
constexpr unsigned after_wait(bool done) { return done ? kWaited | kWaitDone : kWaited; }

enum class ConsoleAction : unsigned char {
  kNone,           // nothing (given back)
  kDropStop,       // a termination is pending: the stop is taken, not made
  kMakeStop,       // the screen as far as it goes, the terminal given back, stopped
  kTakeOverAgain,  // continued: raw mode again at once, a read due
  kNoteResize,     // the resize taken
  kFrame,          // `frame` carried out; the pass is over
  kWait,           // `frame` carried out (the end's wait: the whole frame, waited for),
                   // then the place's wait, letting in `let_in`
  kLeaveWait,      // the wait is over: on to `place`
  kActOnBreak,     // a break request: discards the keys and ends the run
  kGiveBack,       // the terminal closed, the signals put back
};

struct ConsoleStep {
  ConsoleAction action;
  FrameAction frame;
  ConsolePlace place;  // where the console is next
  ScreenState screen;  // what the terminal shows next (once the action is carried out)
  unsigned let_in;     // for kWait: signals::LetIn bits
};

// Every row but the one decide_console answers itself.
ConsoleStep decide_console_otherwise(ConsolePlace place, ScreenState screen, unsigned pending,
                                     long long now, long long last_frame);

// `pending`: signals::Pending bits and the facts above; `now`, `last_frame`
// as decide_frame takes them.
inline ConsoleStep decide_console(ConsolePlace place, ScreenState screen, unsigned pending,
                                  long long now, long long last_frame) {
  // The row met at nearly every poll, here to be inlined there: running,
  // the terminal following the grid, no signal for the screen.
  constexpr unsigned kScreenSignals = signals::kStop | signals::kContinue | signals::kResize;
  if (place == ConsolePlace::kRunning && screen == ScreenState::kFollowing &&
      (pending & (kScreenSignals | kTerminalOpen)) == kTerminalOpen) {
    const bool idle = (pending & kTerminalIdle) != 0;
    const bool unsent = (pending & kGridChanged) != 0 || !idle;
    return {ConsoleAction::kFrame, decide_frame(now, last_frame, unsent, idle), place, screen, 0};
  }
  return decide_console_otherwise(place, screen, pending, now, last_frame);
}

}  // namespace tolvan
