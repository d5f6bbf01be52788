#include "agent/codec/Cifrado_nulo.h"

#include "agent/codec/Compresion_i.h"

namespace {

int copy_through(char*& salida, int& len_salida, const char* entrada, int len_entrada, bool asignar) {
  if (!codec::valid_input(entrada, len_entrada)) {
    len_salida = 0;
    return Cifrado_i::ERROR_LIBRERIA;
  }
  if (!asignar && salida == entrada && len_salida >= len_entrada) {
    len_salida = len_entrada;
    return Cifrado_i::OK;
  }
  return codec::hand_over_result(entrada, static_cast<size_t>(len_entrada), salida, len_salida, asignar) == 0
             ? Cifrado_i::OK
             : Cifrado_i::SALIDA_CORTA;
}

}  // namespace

int Cifrado_nulo::cifrar(char*& salida, int& len_salida, const char* entrada, int len_entrada, bool asignar) {
  return copy_through(salida, len_salida, entrada, len_entrada, asignar);
}

int Cifrado_nulo::descifrar(char*& salida, int& len_salida, const char* entrada, int len_entrada, bool asignar) {
  return copy_through(salida, len_salida, entrada, len_entrada, asignar);
}

int Cifrado_nulo::set_clave(const unsigned char*, int, int) { return 0; }
