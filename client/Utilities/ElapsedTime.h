// CElapsedTime: the stopwatch of sessions, log-ons, idle windows and locks,
// over the monotonic microsecond clock (platform::GetClock()), with an
// optional head start in seconds.
//
// Owned by the session data it measures; it has no lock and is used under
// its owner's lock, on whichever thread holds that.
//
// Readings are 64-bit inside: the count of milliseconds is 64-bit and the
// count of seconds stops at the largest 32-bit value, so a stopwatch that
// runs for weeks never wraps to a negative reading.

#ifndef RAVELO_CLIENT_UTILITIES_ELAPSEDTIME_H_
#define RAVELO_CLIENT_UTILITIES_ELAPSEDTIME_H_

#include <cstdint>

class CElapsedTime {
 public:
  CElapsedTime();

  bool IsStarted() const { return mStarted; }

  // Starts from zero now.
  void Start();
  // Starts now as if already running for |minutes| x 60 + |seconds| seconds.
  void StartWithOffset(int32_t minutes, int32_t seconds);
  // Stops; the readings are refused until the next start.
  void Stop();

  // Offset plus the whole milliseconds since the start. Not started: logs and
  // raises the located error "Start time not set." (HXException).
  int64_t GetTotalMilliSeconds() const;
  // GetTotalMilliSeconds / 1000 cut toward zero, held within the 32-bit
  // range.
  int32_t GetTotalSeconds() const;

 private:
  bool mStarted;
  int32_t mOffset;  // seconds added to the measured time
  uint64_t mStart;  // monotonic microseconds at the start
};

#endif  // RAVELO_CLIENT_UTILITIES_ELAPSEDTIME_H_
