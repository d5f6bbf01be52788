#pragma once
// The wall clock every date and time stamp of the agent reads (log prefixes,
// process dates, working-hours window). Tests shift it with an offset so that
// a date change can be crossed without waiting for midnight.
// Any thread may call every function here; the offset is an atomic.
#include <cstdint>

namespace platform {

// Seconds since the epoch plus the milliseconds of that second.
struct WallTime {
  std::int64_t seconds = 0;
  int milliseconds = 0;
};

// A wall time broken down in the local time zone (month 1-12, year full).
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The system clock shifted by the current offset.
WallTime wall_now();
// wall_now() broken down in local time.
LocalTime local_now();
LocalTime to_local(const WallTime& when);
// Seconds since the epoch of the local midnight that starts the day of `when`.
std::int64_t local_midnight(const WallTime& when);

// Seconds since the epoch of a local date and time (milliseconds ignored).
std::int64_t local_to_epoch(const LocalTime& when);

// Shifts every later reading by `offset_ms` (0 restores the real clock).
void set_clock_offset_ms(std::int64_t offset_ms);
std::int64_t clock_offset_ms();

// Test helper: shifts the clock for the lifetime of the object and restores
// the previous offset afterwards.
class ScopedClockOffset {
 public:
  explicit ScopedClockOffset(std::int64_t offset_ms) : previous_(clock_offset_ms()) { set_clock_offset_ms(offset_ms); }
  // Sets the clock so that it reads `target` (with its milliseconds) now.
  explicit ScopedClockOffset(const LocalTime& target) : previous_(clock_offset_ms()) {
    WallTime real = wall_now();
    std::int64_t real_ms = real.seconds * 1000 + real.milliseconds - previous_;
    set_clock_offset_ms(local_to_epoch(target) * 1000 + target.millisecond - real_ms);
  }
  ~ScopedClockOffset() { set_clock_offset_ms(previous_); }
  ScopedClockOffset(const ScopedClockOffset&) = delete;
  ScopedClockOffset& operator=(const ScopedClockOffset&) = delete;

 private:
  std::int64_t previous_;
};

}  // namespace platform
