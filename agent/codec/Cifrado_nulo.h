#pragma once
// Code '0': the cipher that leaves the bytes as they are; it takes no key.
// Stateless; one owner thread.
#include "agent/codec/Cifrado_i.h"

class Cifrado_nulo : public Cifrado_i {
 public:
  Cifrado_nulo() : Cifrado_i('0', "Cifrado NULA") {}

  // Both give a copy of the input; with `assign` clear and salida == entrada
  // only the length is set.
  int cifrar(char*& output, int& output_length, const char* input, int input_length, bool assign) override;
  int descifrar(char*& output, int& output_length, const char* input, int input_length, bool assign) override;
  // Ignores the key; always 0.
  int set_clave(const unsigned char* clave, int len, int indice) override;
};
