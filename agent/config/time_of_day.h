#pragma once
// How the "hh:mm:ss" settings (STARTTIME, ENDTIME) are read: seconds since
// midnight, with a fixed fallback for any text that does not split into
// exactly three parts on ':'. Pure functions; any thread.

namespace time_of_day {

constexpr int kDefaultStart = 8 * 3600;  // STARTTIME when missing or malformed
constexpr int kDefaultEnd = 20 * 3600;   // ENDTIME when missing or malformed
constexpr int kSecondsPerDay = 86400;

// Hours x 3600 + minutes x 60 + seconds of `text` (each part read like atoi;
// the result kept within a billion seconds either way), or `fallback` when the
// text (null counts as empty) is not three parts.
int seconds(const char* text, int fallback);

}  // namespace time_of_day
