#pragma once
// A pseudo-terminal for output that is drawn only where someone watches:
// sink() writes to its terminal end (raw, 200 columns), text() gives back
// all that was written to it so far. Meant for a few KiB: nothing drains
// the other end while the code under test writes.

#include <memory>
#include <string>

#include "base/sink.h"

namespace qh::testing {

class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  TextSink& sink() { return *sink_; }
  std::string text();

 private:
  int master_ = -1;
  int terminal_ = -1;
  std::unique_ptr<FdSink> sink_;
  std::string read_;
};

}  // namespace qh::testing
