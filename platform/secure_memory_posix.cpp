/*
 * Zeroes memory with explicit_bzero; null pointers and zero sizes do nothing.
 */
#include <string.h>

#include "platform/secure_memory.h"

namespace platform {

void wipe_memory(void* data, std::size_t size) {
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

}  // namespace platform
