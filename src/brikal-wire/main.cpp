// brikal-wire: reads wire lines on standard input and prints, for each, what the read side of
// a connection makes of it: "fail" (it would close), "skip" (it would log and go on), or the
// decoded record written again with its source player at zero.
#include <iostream>
#include <string>

#include "wire/codec.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    const brikal::wire::Decoded d = brikal::wire::Decode(line);
    out.clear();
    switch (d.status) {
      case brikal::wire::DecodeStatus::Fail: out = "fail\n"; break;
      case brikal::wire::DecodeStatus::Skip: out = "skip\n"; break;
      case brikal::wire::DecodeStatus::Record:
        d.record->SetSource(0);
        brikal::wire::Encode(*d.record, out);
        break;
    }
    std::cout << out;
  }
  return 0;
}
