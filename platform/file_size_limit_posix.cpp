/*
 * Ignores SIGXFSZ for the whole process, so an oversized write fails with EFBIG instead.
 */
#include <signal.h>

#include "platform/file_size_limit.h"

namespace platform {

void keep_running_past_file_size_limit() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace platform
