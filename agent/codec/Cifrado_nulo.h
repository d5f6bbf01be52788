#pragma once
// Code '0': the cipher that leaves the bytes as they are; it takes no key.
// Stateless; one owner thread.
#include "agent/codec/Cifrado_i.h"

class Cifrado_nulo : public Cifrado_i {
 public:
  Cifrado_nulo() : Cifrado_i('0', "Cifrado NULA") {}

  // Both give a copy of the input; with `asignar` clear and salida == entrada
  // only the length is set.
  int cifrar(char*& salida, int& len_salida, const char* entrada, int len_entrada, bool asignar) override;
  int descifrar(char*& salida, int& len_salida, const char* entrada, int len_entrada, bool asignar) override;
  // Ignores the key; always 0.
  int set_clave(const unsigned char* clave, int len, int indice) override;
};
