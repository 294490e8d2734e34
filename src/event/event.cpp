// Names of the event kinds, for log lines.
#include "event/event.h"

namespace brikal::event {

const char* KindName(EventKind k) {
  switch (k) {
    case BaseEvent: return "Event";
    case MessageEvent: return "MessageEvent";
    case NicknameEvent: return "NicknameEvent";
    case ScoreEvent: return "ScoreEvent";
    case SendGarbageEvent: return "SendGarbageEvent";
    case GameOverEvent: return "GameOverEvent";
  }
  return "Event";
}

}  // namespace brikal::event
