#include "tools/zursvcd/daemon_log.h"

#include <ctime>
#include <iostream>

namespace zursvcd {

void daemon_log(const char* level, const std::string& text) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm);
  std::cerr << stamp << " zursvcd " << level << ": " << text << std::endl;
}

}  // namespace zursvcd
