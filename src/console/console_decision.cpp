#include "console/console_decision.h"

namespace tolvan {
namespace {

// What every wait with a terminal lets in beside the termination signals:
// the break key ends it; a stop, a continue or a resize is acted on, and the
// wait goes on.
constexpr unsigned kLetInWithTerminal =
    signals::kLetInBreakKey | signals::kLetInStop | signals::kLetInScreen;

constexpr ConsoleStep step(ConsoleAction action, ConsolePlace place, ScreenState screen,
                           FrameAction frame = FrameAction::kHold, unsigned let_in = 0) {
  return {action, frame, place, screen, let_in};
}

}  // namespace

ConsoleStep decide_console_otherwise(ConsolePlace place, ScreenState screen, unsigned pending,
                                     long long now, long long last_frame) {
  using A = ConsoleAction;
  using P = ConsolePlace;
  using S = ScreenState;
  const bool breaking = (pending & (signals::kTermination | signals::kBreakKey)) != 0;
  switch (place) {
    case P::kGivenBack:
      return step(A::kNone, place, screen);
    case P::kGivingBack:
      return step(A::kGiveBack, P::kGivenBack, screen);
    case P::kRunning:
      break;
    case P::kWaitingForRoom:
      // Room first: a wait that found it ends before any signal is looked at.
      if ((pending & kWaited) && (pending & kWaitDone)) {
        return step(A::kLeaveWait, P::kRunning, screen);
      }
      if ((pending & kWaited) && breaking) return step(A::kActOnBreak, P::kGivingBack, screen);
      // With no terminal only the break key and the termination signals are
      // let in: nothing else is acted on there.
      if (!(pending & kTerminalOpen)) {
        return step(A::kWait, place, screen, FrameAction::kHold, signals::kLetInBreakKey);
      }
      break;
    case P::kEscapeWait:
      // What ended it (a byte, the time, a termination, a hang-up) is the
      // poll's to read.
      if ((pending & kWaited) || !(pending & kTerminalOpen)) {
        return step(A::kLeaveWait, P::kRunning, screen);
      }
      break;
    case P::kEndWait:
      if (!(pending & kTerminalOpen)) return step(A::kLeaveWait, P::kGivingBack, screen);
      if ((pending & kWaited) && ((pending & kWaitDone) || breaking)) {
        return step(A::kLeaveWait, P::kGivingBack, screen);
      }
      break;
  }
  if (!(pending & kTerminalOpen)) return step(A::kFrame, place, screen);

  // The screen's signals, one at a time: a stop, a continue, a resize.
  if (screen == S::kStopped) return step(A::kTakeOverAgain, place, S::kTakeOverDue);
  if (pending & signals::kStop) {
    // Ending anyway: the give-back comes next.
    if (pending & signals::kTermination) return step(A::kDropStop, place, screen);
    return step(A::kMakeStop, place, S::kStopped);
  }
  if (pending & signals::kContinue) return step(A::kTakeOverAgain, place, S::kTakeOverDue);
  if (pending & signals::kResize) {
    return step(A::kNoteResize, place, screen == S::kTakeOverDue ? screen : S::kRepaintDue);
  }

  // The frame.
  const bool idle = (pending & kTerminalIdle) != 0;
  const bool unsent = screen != S::kFollowing || (pending & kGridChanged) || !idle;
  if (place == P::kEndWait) {
    return step(A::kWait, place, S::kFollowing, FrameAction::kSend, kLetInWithTerminal);
  }
  FrameAction frame;
  if (place == P::kRunning) {
    frame = decide_frame(now, last_frame, unsent, idle);
  } else {
    // Before a wait the screen goes out at once, as far as the terminal
    // takes it: whatever the time since the last frame.
    frame = !unsent ? FrameAction::kHold : idle ? FrameAction::kSend : FrameAction::kSkip;
  }
  const S next = frame == FrameAction::kSend ? S::kFollowing : screen;
  if (place == P::kRunning) return step(A::kFrame, place, next, frame);
  const unsigned let_in = place == P::kWaitingForRoom ? kLetInWithTerminal : 0;
  return step(A::kWait, place, next, frame, let_in);
}

}  // namespace tolvan
