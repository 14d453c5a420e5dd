// The frame decision: when the console sends the terminal what changed in
// the grid. A pure function of the time and three facts, so that the rule
// can be shown by a table: a monitor scans out at most 60 times a second,
// a change after a pause goes out at once, and a terminal that has not
// taken the last frame is not sent another (the changes wait for it).
#pragma once

namespace tolvan {

// The least time between two frames: 1/60 s, rounded up.
inline constexpr long long kFrameMicroseconds = 16667;

enum class FrameAction {
  kHold,  // nothing to send, or too soon: asked again at the next poll or operation
  kSend,  // form a frame of the changes and send it
  kSkip,  // due, but the terminal is busy with the last one: send its rest only
};

// `now` and `last_frame` in microseconds of one monotonic clock; `unsent`:
// the grid holds cells the terminal has not been sent (or the rest of a
// frame waits); `terminal_took_last`: nothing of the last frame is left.
FrameAction decide_frame(long long now, long long last_frame, bool unsent, bool terminal_took_last);

}  // namespace tolvan
