/*
 * Runs decide_console over a table of console states crossed with events, and holds the same table
 * against the design notes. decide merges the bits of a state and an event into one call, cell
 * puts the returned ConsoleStep into words, and the first test compares those words with the text
 * in the event's row. The second test checks two rules on the steps themselves, whatever the table
 * says. The last one renders the table as markdown and compares it with the text between two
 * marker lines in docs/design.md, so a changed state, event or cell needs the same change there.
 */
#include "console/console_decision.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "console/signals.h"

namespace tolvan {
namespace {

using A = ConsoleAction;
using P = ConsolePlace;
using S = ScreenState;

// The console's states: where it is, what the terminal shows, and a stop due
// (the stop flag pending) or a stop just made (the continue it left).
struct State {
  const char* name;
  P place;
  S screen;
  // Bits already pending before the event comes. An event can clear them as well as add to them,
  // so a stop that is due can still be cancelled.
  unsigned pending;
};
// The order here is the column order of the table: entry i belongs to cells[i] of every event and
// to column i of the markdown. Adding, removing or moving a state means doing the same in every
// row of kEvents.
const State kStates[] = {
    {"running", P::kRunning, S::kFollowing, 0},
    {"stop due", P::kRunning, S::kFollowing, signals::kStop},
    {"stopped", P::kRunning, S::kStopped, signals::kContinue},
    {"repaint due", P::kRunning, S::kRepaintDue, 0},
    {"take-over due", P::kRunning, S::kTakeOverDue, 0},
    {"waiting for room", P::kWaitingForRoom, S::kFollowing, 0},
    {"lone-ESC wait", P::kEscapeWait, S::kFollowing, 0},
    {"end's wait", P::kEndWait, S::kFollowing, 0},
    {"giving back", P::kGivingBack, S::kFollowing, 0},
    {"given back", P::kGivenBack, S::kFollowing, 0},
};
// Taken from the array, so it follows kStates by itself and sizes both the rows of cells and the
// markdown's separator line.
constexpr int kStateCount = sizeof kStates / sizeof kStates[0];

// Times are passed in and no clock is read, so the results do not depend on the speed of the
// machine. With now at 1000 frame intervals, kLongAgo is at 998, so a new frame is due, and
// kJustNow is half an interval back, so a change has to wait. The LL makes the product a long
// long.
constexpr long long kNow = 1000LL * kFrameMicroseconds;
constexpr long long kLongAgo = kNow - 2 * kFrameMicroseconds;
constexpr long long kJustNow = kNow - kFrameMicroseconds / 2;

// An event, beside a terminal that has taken the last frame and a frame
// interval since it: the bits it adds and clears, and the last frame's time.
// Each row then says, for every state, what the console does and where it
// goes: "action → next" (next: the place, the screen, or both, when they
// change).
struct Event {
  const char* name;
  unsigned adds;
  // Taken away before adds is put in, from the terminal's bits and the state's own alike. The row
  // without a terminal uses this to drop kTerminalOpen and kTerminalIdle, which decide otherwise
  // sets for every event.
  unsigned clears;
  // kLongAgo in every row but the one for a change that comes too soon, where kJustNow turns the
  // running state's "send" into "hold".
  long long last_frame;
  // One text for each state, in the order of kStates. The compiler refuses a row that is too long
  // but accepts a short one and leaves null pointers at its end, so count the cells when editing a
  // row.
  const char* cells[kStateCount];
};

// clang-format off
const Event kEvents[] = {
    {"nothing", 0, 0, kLongAgo,
     {"hold", "stop made → stopped", "raw mode again → take-over due", "send → following",
      "send → following", "wait (all)", "wait", "send, wait (all)", "give back → given back",
      "nothing"}},
    {"a change, a frame interval after the last", kGridChanged, 0, kLongAgo,
     {"send", "stop made → stopped", "raw mode again → take-over due", "send → following",
      "send → following", "send, wait (all)", "send, wait", "send, wait (all)",
      "give back → given back", "nothing"}},
    {"a change, too soon after the last", kGridChanged, 0, kJustNow,
     {"hold", "stop made → stopped", "raw mode again → take-over due", "hold", "hold",
      "send, wait (all)", "send, wait", "send, wait (all)", "give back → given back", "nothing"}},
    {"a change, the terminal busy with the last", kGridChanged, kTerminalIdle, kLongAgo,
     {"skip", "stop made → stopped", "raw mode again → take-over due", "skip", "skip",
      "skip, wait (all)", "skip, wait", "send, wait (all)", "give back → given back", "nothing"}},
    {"stop", signals::kStop, 0, kLongAgo,
     {"stop made → stopped", "stop made → stopped", "raw mode again → take-over due",
      "stop made → stopped", "stop made → stopped", "stop made → stopped", "stop made → stopped",
      "stop made → stopped", "give back → given back", "nothing"}},
    {"continue", signals::kContinue, 0, kLongAgo,
     {"raw mode again → take-over due", "stop made → stopped", "raw mode again → take-over due",
      "raw mode again → take-over due", "raw mode again", "raw mode again → take-over due",
      "raw mode again → take-over due", "raw mode again → take-over due",
      "give back → given back", "nothing"}},
    {"stop, then continue (the stop cancelled)", signals::kContinue, signals::kStop, kLongAgo,
     {"raw mode again → take-over due", "raw mode again → take-over due",
      "raw mode again → take-over due", "raw mode again → take-over due", "raw mode again",
      "raw mode again → take-over due", "raw mode again → take-over due",
      "raw mode again → take-over due", "give back → given back", "nothing"}},
    {"continue, then stop", signals::kContinue | signals::kStop, 0, kLongAgo,
     {"stop made → stopped", "stop made → stopped", "raw mode again → take-over due",
      "stop made → stopped", "stop made → stopped", "stop made → stopped", "stop made → stopped",
      "stop made → stopped", "give back → given back", "nothing"}},
    {"resize", signals::kResize, 0, kLongAgo,
     {"resize noted → repaint due", "stop made → stopped", "raw mode again → take-over due",
      "resize noted", "resize noted", "resize noted → repaint due", "resize noted → repaint due",
      "resize noted → repaint due", "give back → given back", "nothing"}},
    {"input notice (the poll's)", signals::kInput, 0, kLongAgo,
     {"hold", "stop made → stopped", "raw mode again → take-over due", "send → following",
      "send → following", "wait (all)", "wait", "send, wait (all)", "give back → given back",
      "nothing"}},
    {"break key", signals::kBreakKey, 0, kLongAgo,
     {"hold", "stop made → stopped", "raw mode again → take-over due", "send → following",
      "send → following", "wait (all)", "wait", "send, wait (all)", "give back → given back",
      "nothing"}},
    {"termination signal", signals::kTermination, 0, kLongAgo,
     {"hold", "stop dropped", "raw mode again → take-over due", "send → following",
      "send → following", "wait (all)", "wait", "send, wait (all)", "give back → given back",
      "nothing"}},
    {"the wait ends (room, all written, a byte)", kWaited | kWaitDone, 0, kLongAgo,
     {"hold", "stop made → stopped", "raw mode again → take-over due", "send → following",
      "send → following", "wait over → running", "wait over → running",
      "wait over → giving back", "give back → given back", "nothing"}},
    {"the wait cut by the break key", kWaited | signals::kBreakKey, 0, kLongAgo,
     {"hold", "stop made → stopped", "raw mode again → take-over due", "send → following",
      "send → following", "break acted on → giving back", "wait over → running",
      "wait over → giving back", "give back → given back", "nothing"}},
    {"the wait cut by a termination signal", kWaited | signals::kTermination, 0, kLongAgo,
     {"hold", "stop dropped", "raw mode again → take-over due", "send → following",
      "send → following", "break acted on → giving back", "wait over → running",
      "wait over → giving back", "give back → given back", "nothing"}},
    {"the wait cut by a stop", kWaited | signals::kStop, 0, kLongAgo,
     {"stop made → stopped", "stop made → stopped", "raw mode again → take-over due",
      "stop made → stopped", "stop made → stopped", "stop made → stopped", "wait over → running",
      "stop made → stopped", "give back → given back", "nothing"}},
    {"the wait cut by a stop, then continue", kWaited | signals::kContinue, signals::kStop,
     kLongAgo,
     {"raw mode again → take-over due", "raw mode again → take-over due",
      "raw mode again → take-over due", "raw mode again → take-over due", "raw mode again",
      "raw mode again → take-over due", "wait over → running", "raw mode again → take-over due",
      "give back → given back", "nothing"}},
    {"no terminal (a change kept in memory)", kGridChanged, kTerminalOpen | kTerminalIdle,
     kLongAgo,
     {"hold", "hold", "hold", "hold", "hold", "wait (break)", "wait over → running",
      "wait over → giving back", "give back → given back", "nothing"}},
};
// clang-format on

const char* place_name(P place) {
  // There is no default case, so a compiler that checks switches over enums can point out a new
  // enumerator. A value outside the listed ones gives "?", which no cell of the table contains, so
  // the comparison fails and shows it.
  switch (place) {
    case P::kRunning:
      return "running";
    case P::kWaitingForRoom:
      return "waiting for room";
    case P::kEscapeWait:
      return "lone-ESC wait";
    case P::kEndWait:
      return "end's wait";
    case P::kGivingBack:
      return "giving back";
    case P::kGivenBack:
      return "given back";
  }
  return "?";
}

const char* screen_name(S screen) {
  switch (screen) {
    case S::kFollowing:
      return "following";
    case S::kRepaintDue:
      return "repaint due";
    case S::kStopped:
      return "stopped";
    case S::kTakeOverDue:
      return "take-over due";
  }
  return "?";
}

const char* frame_name(FrameAction frame) {
  switch (frame) {
    case FrameAction::kHold:
      return "hold";
    case FrameAction::kSend:
      return "send";
    case FrameAction::kSkip:
      return "skip";
  }
  return "?";
}

// Names only the three sets the table knows: nothing, the break key alone, and break key, stop and
// screen together. Any other mix, such as break key and stop without screen, becomes " (?)" and so
// matches no cell.
std::string let_in_name(unsigned let_in) {
  if (let_in == 0) return "";
  if (let_in == signals::kLetInBreakKey) return " (break)";
  if (let_in == (signals::kLetInBreakKey | signals::kLetInStop | signals::kLetInScreen)) {
    return " (all)";
  }
  return " (?)";
}

// The step as a cell of the table.
std::string cell(const State& from, const ConsoleStep& step) {
  // The text must equal the table's cell byte for byte, arrows and commas included, so rewording
  // anything here means rewording kEvents and the design notes too.
  std::string text;
  switch (step.action) {
    case A::kNone:
      return "nothing";
    case A::kDropStop:
      text = "stop dropped";
      break;
    case A::kMakeStop:
      text = "stop made";
      break;
    case A::kTakeOverAgain:
      text = "raw mode again";
      break;
    case A::kNoteResize:
      text = "resize noted";
      break;
    case A::kFrame:
      text = frame_name(step.frame);
      break;
    case A::kWait:
      // A held frame is left unsaid in a wait: kHold gives "wait", while kSend gives "send, wait",
      // and with all three signals let in "send, wait (all)".
      text = step.frame == FrameAction::kHold ? "wait"
                                              : std::string(frame_name(step.frame)) + ", wait";
      text += let_in_name(step.let_in);
      break;
    case A::kLeaveWait:
      text = "wait over";
      break;
    case A::kActOnBreak:
      text = "break acted on";
      break;
    case A::kGiveBack:
      text = "give back";
      break;
  }
  // Only a difference from the starting state is written. A resize while running gives "resize
  // noted → repaint due", but when the repaint is already due the screen stays as it was and the
  // cell is just "resize noted".
  const bool place_moves = step.place != from.place;
  const bool screen_moves = step.screen != from.screen;
  // No cell of the table moves both place and screen, so a step that did would show up as a
  // mismatch with both names in it.
  if (place_moves && screen_moves) {
    text += std::string(" → ") + place_name(step.place) + ", " + screen_name(step.screen);
  } else if (place_moves) {
    text += std::string(" → ") + place_name(step.place);
  } else if (screen_moves) {
    text += std::string(" → ") + screen_name(step.screen);
  }
  return text;
}

ConsoleStep decide(const State& state, const Event& event) {
  const unsigned base = kTerminalOpen | kTerminalIdle;
  // Clearing comes before adding. For "stop due" at "stop, then continue", the state brings kStop,
  // the event removes it and adds kContinue, and the console sees an open, idle terminal with only
  // a continue pending: "raw mode again → take-over due".
  const unsigned pending = ((base | state.pending) & ~event.clears) | event.adds;
  return decide_console(state.place, state.screen, pending, kNow, event.last_frame);
}

TEST(ConsoleDecision, EveryStateAtEveryEvent) {
  for (const Event& event : kEvents) {
    for (int i = 0; i < kStateCount; ++i) {
      // EXPECT rather than ASSERT, so one run reports every cell that differs, each with its state
      // and event.
      EXPECT_EQ(cell(kStates[i], decide(kStates[i], event)), event.cells[i])
          << kStates[i].name << ", " << event.name;
    }
  }
}

TEST(ConsoleDecision, AScreenStepKeepsThePlaceAndAWaitNeverLetsInTheKeyNotice) {
  for (const Event& event : kEvents) {
    for (const State& state : kStates) {
      const ConsoleStep step = decide(state, event);
      // These four actions deal with the terminal or the stop while a wait may be under way. The
      // place must stay, so that a console stopped in the middle of a wait is still in that wait
      // afterwards.
      if (step.action == A::kMakeStop || step.action == A::kTakeOverAgain ||
          step.action == A::kNoteResize || step.action == A::kDropStop) {
        EXPECT_EQ(step.place, state.place) << state.name << ", " << event.name;
      }
      // Checked on every step, not just on those that wait, so let_in must be free of kInput in
      // the others too.
      EXPECT_EQ(step.let_in & signals::kInput, 0u) << state.name << ", " << event.name;
    }
  }
}

// The table as docs/design.md shows it.
std::string markdown_table() {
  std::ostringstream out;
  out << "| event |";
  for (const State& state : kStates) out << ' ' << state.name << " |";
  out << "\n| --- |";
  // One separator for each state; the one for the event column is already in the line above.
  for (int i = 0; i < kStateCount; ++i) out << " --- |";
  out << '\n';
  for (const Event& event : kEvents) {
    out << "| " << event.name << " |";
    for (const char* text : event.cells) out << ' ' << text << " |";
    out << '\n';
  }
  return out.str();
}

TEST(ConsoleDecision, TheDesignNotesShowThisTable) {
  // TOLVAN_SOURCE_DIR has to be a string literal, since it is joined to the path at compile time.
  std::ifstream design(TOLVAN_SOURCE_DIR "/docs/design.md");
  ASSERT_TRUE(design.is_open());
  const std::string begin = "<!-- the console's decision: tests/console_decision_test.cpp -->";
  const std::string end = "<!-- end of the console's decision -->";
  std::string line;
  std::string shown;
  bool inside = false;
  bool ended = false;
  while (std::getline(design, line)) {
    // A marker counts only when it is the whole line; a trailing space or carriage return would
    // hide it.
    if (line == begin) {
      inside = true;
    } else if (line == end) {
      // An end marker counts only after a begin marker. A stray one leaves ended false, and so
      // does a table whose end marker is absent.
      ended = inside;
      inside = false;
    } else if (inside) {
      // getline drops the newline, so it is put back to match the rows of markdown_table, each of
      // which ends in one. Blank lines between the markers are kept and would make the texts
      // differ.
      shown += line + '\n';
    }
  }
  ASSERT_TRUE(ended) << "no table between \"" << begin << "\" and \"" << end << "\"";
  EXPECT_EQ(shown, markdown_table());
}

}  // namespace
}  // namespace tolvan
