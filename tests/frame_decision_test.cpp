#include "console/frame_decision.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvan {
namespace {

constexpr long long kMillisecond = 1000;

TEST(FrameDecision, Rule) {
  struct Case {
    const char* scenario;
    long long now;
    long long last_frame;
    bool unsent;
    bool terminal_took_last;
    FrameAction action;
  };
  const Case cases[] = {
      {"a change after a pause goes at once", 5000 * kMillisecond, 0, true, true,
       FrameAction::kSend},
      {"a change too soon after a frame is held", 5 * kMillisecond, 0, true, true,
       FrameAction::kHold},
      {"held until a whole interval has passed", kFrameMicroseconds - 1, 0, true, true,
       FrameAction::kHold},
      {"sent once it has", kFrameMicroseconds, 0, true, true, FrameAction::kSend},
      {"nothing unsent is nothing to send", 5000 * kMillisecond, 0, false, true,
       FrameAction::kHold},
      {"a busy terminal is skipped, the change kept", 5000 * kMillisecond, 0, true, false,
       FrameAction::kSkip},
      {"a busy terminal too soon is held", 5 * kMillisecond, 0, true, false, FrameAction::kHold},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_frame(c.now, c.last_frame, c.unsent, c.terminal_took_last), c.action)
        << c.scenario;
  }
}

// The smallest whole number of microseconds that 60 frames a second allow.
TEST(FrameDecision, IntervalIsASixtiethOfASecondRoundedUp) {
  EXPECT_GE(kFrameMicroseconds * 60, 1000000);
  EXPECT_LT((kFrameMicroseconds - 1) * 60, 1000000);
}

// A console that asks at every poll: a frame sent resets the time of the
// last; a change is unsent until a frame takes it.
struct Simulation {
  long long last_frame = -(1LL << 62);
  bool unsent = false;
  std::vector<long long> frames;

  void change() { unsent = true; }
  void poll(long long now) {
    if (decide_frame(now, last_frame, unsent, true) == FrameAction::kSend) {
      frames.push_back(now);
      last_frame = now;
      unsent = false;
    }
  }
};

TEST(FrameDecision, ChangesInOneIntervalGiveOneFrameAtTheFirstPollOnceDue) {
  Simulation console;
  console.change();
  console.poll(0);
  for (long long t = 1 * kMillisecond; t <= 30 * kMillisecond; t += kMillisecond) {
    if (t == 5 * kMillisecond || t == 10 * kMillisecond) console.change();
    console.poll(t);
  }
  // The poll at 16 ms is too soon; the one at 17 ms is the first at or after
  // 16.667 ms.
  EXPECT_EQ(console.frames, (std::vector<long long>{0, 17 * kMillisecond}));
}

TEST(FrameDecision, AtMostSixtyFramesInASecondOfChanges) {
  Simulation console;
  for (long long t = 0; t < 1000 * kMillisecond; t += 100) {
    console.change();
    console.poll(t);
  }
  EXPECT_EQ(console.frames.size(), 60u);
}

}  // namespace
}  // namespace tolvan
