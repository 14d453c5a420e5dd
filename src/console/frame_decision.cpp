#include "console/frame_decision.h"

namespace tolvan {

FrameAction decide_frame(long long now, long long last_frame, bool unsent,
                         bool terminal_took_last) {
  if (!unsent || now - last_frame < kFrameMicroseconds) return FrameAction::kHold;
  return terminal_took_last ? FrameAction::kSend : FrameAction::kSkip;
}

}  // namespace tolvan
