#include "agent/codec/Cifrado_i.h"

int Cifrado_i::set_clave(const unsigned char* clave, int len, int indice) {
  if (indice != 0 || len < 0 || (clave == nullptr && len > 0)) return -1;
  // SecByteBlock wipes the old bytes before it lets them go.
  clave_.Assign(clave, static_cast<size_t>(len));
  return 0;
}
