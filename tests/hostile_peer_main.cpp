// hostile_peer: a scripted player in a process of its own, for tests that kill, stop or
// starve it. Usage: hostile_peer SOCKET GAME-ID NAME MODE
//   play   joins, then reports a playfield every 50 ms (the piece moves sideways, so it is
//          never idle) and reads everything the server sends;
//   stall  joins, then keeps sending playfields but never reads again (a slow reader);
//   flood  joins, then sends 10,000 chat lines a second (100 every 10 ms) and reads nothing.
// It runs until it is killed.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "peer.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  using brikal::test::MatrixUpdateLine;
  ::signal(SIGPIPE, SIG_IGN);
  if (argc != 5) return 2;
  const std::string mode = argv[4];
  auto p = brikal::test::Peer::Dial(argv[1]);
  if (!p) return 1;
  p->Join(argv[3], std::atoll(argv[2]));
  for (int64_t i = 0;; ++i) {
    if (mode == "flood") {
      for (int k = 0; k < 100; ++k) p->SendLine(R"({"cmd":5,"Data":{"m":"flood )" + std::to_string(i) + R"("}})");
      std::this_thread::sleep_for(10ms);
      continue;
    }
    p->SendLine(MatrixUpdateLine(0, i % 2 == 0 ? 3 : 5));
    if (mode != "play") {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    // Reads for 50 ms, then moves again: under a steady stream of relayed lines a reader
    // that waited for quiet would never send, and be dropped as silent.
    const auto until = std::chrono::steady_clock::now() + 50ms;
    while (std::chrono::steady_clock::now() < until) {
      p->NextLine(2ms);  // 2 ms: a 1 ms wait rounds down to no wait at all
    }
  }
}
