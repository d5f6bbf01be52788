/*
 * Implements the shared hand-over of a codec result to the caller, either as a new allocation or
 * as a copy into the caller's buffer.
 */
#include "agent/codec/Compresion_i.h"

#include <climits>
#include <cstring>
#include <new>

namespace codec {

int hand_over_result(const char* data_bytes, size_t n, char*& output, int& output_length, bool assign) {
  // The length goes back through an int, so anything above INT_MAX cannot be reported and fails.
  if (n > static_cast<size_t>(INT_MAX)) {
    output_length = 0;
    return -1;
  }
  if (assign) {
    char* fresh = nullptr;
    try {
      // At least one byte is allocated, so an empty result still yields a non-null buffer for
      // delete[].
      fresh = new char[n == 0 ? 1 : n];
    } catch (const std::bad_alloc&) {
      output_length = 0;
      return -1;
    }
    if (n > 0) std::memcpy(fresh, data_bytes, n);
    output = fresh;
    output_length = static_cast<int>(n);
    return 0;
  }
  if (output == nullptr || output_length < 0 || n > static_cast<size_t>(output_length)) {
    output_length = 0;
    return -1;
  }
  // memmove: the caller may hand the input buffer back as the output.
  if (n > 0) std::memmove(output, data_bytes, n);
  output_length = static_cast<int>(n);
  return 0;
}

}  // namespace codec
