#include "agent/codec/Compresion_nula.h"

int Compresion_nula::comprimir(char*& salida, int& len_salida, const char* entrada, int len_entrada, bool asignar) {
  if (!codec::valid_input(entrada, len_entrada)) {
    len_salida = 0;
    return ERROR;
  }
  // In place: nothing to move. Only with a caller's buffer, so that an
  // allocating caller never gets its own input back to free.
  if (!asignar && salida == entrada && len_salida >= len_entrada) {
    len_salida = len_entrada;
    return OK;
  }
  return codec::hand_over_result(entrada, static_cast<size_t>(len_entrada), salida, len_salida, asignar) == 0 ? OK
                                                                                                              : ERROR;
}

int Compresion_nula::descomprimir(char*& salida, int& len_salida, const char* entrada, int len_entrada, bool asignar) {
  if (!codec::valid_input(entrada, len_entrada)) {
    len_salida = 0;
    return ERROR;
  }
  if (static_cast<size_t>(len_entrada) > limite()) {
    len_salida = 0;
    return LIMITE_EXCEDIDO;
  }
  return codec::hand_over_result(entrada, static_cast<size_t>(len_entrada), salida, len_salida, asignar) == 0 ? OK
                                                                                                              : ERROR;
}
