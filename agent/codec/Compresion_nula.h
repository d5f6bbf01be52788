#pragma once
// Code '0': the codec that leaves the bytes as they are. The host channel sends
// every message through it (one copy, no change). Stateless; one owner thread.
#include "agent/codec/Compresion_i.h"

class Compresion_nula : public Compresion_i {
 public:
  Compresion_nula() : Compresion_i('0', "Compresion NULA") {}

  // A copy of the input. With `assign` clear and salida == entrada only the
  // length is set.
  int comprimir(char*& output, int& output_length, const char* input, int input_length, bool assign) override;
  // A copy of the input, refused with LIMITE_EXCEDIDO past limite().
  int descomprimir(char*& output, int& output_length, const char* input, int input_length, bool assign) override;
};
