// Names of the event kinds, for log lines.
#include "event/event.h"

#include <iterator>

namespace brikal::event {

const char* KindName(const Event& e) {
  static constexpr const char* kNames[] = {"Event", "MessageEvent", "NicknameEvent", "ScoreEvent", "SendGarbageEvent",
                                           "GameOverEvent"};
  static_assert(std::size(kNames) == std::variant_size_v<Event>);
  return kNames[e.index()];
}

}  // namespace brikal::event
