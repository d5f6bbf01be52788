/*
 * Splits both texts into four zero-initialized numbers with platform::split_version; the first
 * differing number decides.
 */
#include "installer/logic/version_compare.h"

#include "platform/version_resource.h"

namespace installer {

int compare_versions(const std::string& a, const std::string& b) {
  int left[4] = {0, 0, 0, 0};
  int right[4] = {0, 0, 0, 0};
  platform::split_version(a, left);
  platform::split_version(b, right);
  for (int i = 0; i < 4; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace installer
