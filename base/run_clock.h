#pragma once
// The clock of a timed run (a file playing, the audition, a Play Notes run): the moment on
// the program clock (midisys::NowUs) at which each of its events is due, worked out from the
// run's own position, so that neither the timer's 1 ms step nor a late wake-up shows in what
// is sent (the JACK backend places each message by that moment). One thread uses a clock at
// a time.
#include <cstdint>

class RunClock {
 public:
  // At the start of each tick: `run` names the run (a timer id; a new one, after a start or a
  // pause, anchors the clock at `positionMs` now), `positionMs` is where the run has got to.
  // A run whose ticks have fallen far behind its clock (the timer skipped ticks after a
  // stall) is anchored again, rather than sending everything late from then on.
  void Tick(std::uint32_t run, double positionMs);
  std::uint64_t DueUs(double positionMs) const;

 private:
  bool anchored_ = false;
  std::uint32_t run_ = 0;
  std::int64_t anchorUs_ = 0;  // the program clock at position 0
};
