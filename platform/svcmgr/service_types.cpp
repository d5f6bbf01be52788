/*
 * Maps a Windows service state number to its upper-case name; any other number, such as 0, gives
 * UNKNOWN.
 */
#include "platform/svcmgr/service_types.h"

namespace platform::svc {

const char* state_name(uint32_t state) {
  switch (state) {
    case kStateStopped:
      return "STOPPED";
    case kStateStartPending:
      return "START_PENDING";
    case kStateStopPending:
      return "STOP_PENDING";
    case kStateRunning:
      return "RUNNING";
    default:
      return "UNKNOWN";
  }
}

}  // namespace platform::svc
