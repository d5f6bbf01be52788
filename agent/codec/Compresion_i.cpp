#include "agent/codec/Compresion_i.h"

#include <climits>
#include <cstring>
#include <new>

namespace codec {

int hand_over_result(const char* datos, size_t n, char*& salida, int& len_salida, bool asignar) {
  if (n > static_cast<size_t>(INT_MAX)) {
    len_salida = 0;
    return -1;
  }
  if (asignar) {
    char* nuevo = nullptr;
    try {
      nuevo = new char[n == 0 ? 1 : n];
    } catch (const std::bad_alloc&) {
      len_salida = 0;
      return -1;
    }
    if (n > 0) std::memcpy(nuevo, datos, n);
    salida = nuevo;
    len_salida = static_cast<int>(n);
    return 0;
  }
  if (salida == nullptr || len_salida < 0 || n > static_cast<size_t>(len_salida)) {
    len_salida = 0;
    return -1;
  }
  // memmove: the caller may hand the input buffer back as the output.
  if (n > 0) std::memmove(salida, datos, n);
  len_salida = static_cast<int>(n);
  return 0;
}

}  // namespace codec
