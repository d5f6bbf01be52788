/*
 * Implements the platform clock on POSIX. wall_now reads CLOCK_REALTIME in milliseconds and adds a
 * process-wide offset, and every local-time function goes through wall_now, localtime_r or mktime,
 * so all of them follow the offset. The offset is a lone atomic read and written with relaxed
 * ordering, because no other data is published through it.
 */
#include <atomic>
#include <ctime>

#include "platform/clock.h"

namespace platform {
namespace {

std::atomic<std::int64_t> g_offset_ms{0};

}  // namespace

WallTime wall_now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  // The nanoseconds are truncated to milliseconds, and the offset is added before the total is
  // split back into seconds and milliseconds.
  std::int64_t ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 +
                    g_offset_ms.load(std::memory_order_relaxed);
  WallTime result;
  result.seconds = ms / 1000;
  result.milliseconds = static_cast<int>(ms % 1000);
  // Integer division truncates toward zero, so a negative total gives a negative remainder. For
  // example, -1500 ms splits into -1 s and -500 ms, which this step turns into -2 s and 500 ms.
  if (result.milliseconds < 0) {
    result.milliseconds += 1000;
    result.seconds -= 1;
  }
  return result;
}

LocalTime to_local(const WallTime& when) {
  time_t seconds = static_cast<time_t>(when.seconds);
  struct tm broken {};
  localtime_r(&seconds, &broken);
  LocalTime result;
  result.year = broken.tm_year + 1900;
  result.month = broken.tm_mon + 1;
  result.day = broken.tm_mday;
  result.hour = broken.tm_hour;
  result.minute = broken.tm_min;
  result.second = broken.tm_sec;
  result.millisecond = when.milliseconds;
  return result;
}

LocalTime local_now() { return to_local(wall_now()); }

std::int64_t local_midnight(const WallTime& when) {
  // Keeps the date of `when`, zeroes the time of day and converts back with mktime, letting it
  // decide summer time for that midnight.
  LocalTime midnight = to_local(when);
  midnight.hour = 0;
  midnight.minute = 0;
  midnight.second = 0;
  return local_to_epoch(midnight);
}

std::int64_t local_to_epoch(const LocalTime& when) {
  struct tm broken {};
  broken.tm_year = when.year - 1900;
  broken.tm_mon = when.month - 1;
  broken.tm_mday = when.day;
  broken.tm_hour = when.hour;
  broken.tm_min = when.minute;
  broken.tm_sec = when.second;
  broken.tm_isdst = -1;  // let the library decide whether that time was in summer time
  return static_cast<std::int64_t>(mktime(&broken));
}

void set_clock_offset_ms(std::int64_t offset_ms) { g_offset_ms.store(offset_ms, std::memory_order_relaxed); }

std::int64_t clock_offset_ms() { return g_offset_ms.load(std::memory_order_relaxed); }

}  // namespace platform
