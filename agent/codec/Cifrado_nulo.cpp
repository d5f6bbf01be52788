/*
 * Implements the '0' cipher: both directions copy the input through one shared helper. The helper
 * returns ERROR_LIBRERIA for unreadable input and SALIDA_CORTA when the caller's buffer is too
 * small.
 */
#include "agent/codec/Cifrado_nulo.h"

#include "agent/codec/Compresion_i.h"

namespace {

int copy_through(char*& output, int& output_length, const char* input, int input_length, bool assign) {
  if (!codec::valid_input(input, input_length)) {
    output_length = 0;
    return Cifrado_i::ERROR_LIBRERIA;
  }
  // In place with room, the bytes already sit in the output, so only the length is set. With
  // assign set a fresh copy is made, so the caller never frees its own input.
  if (!assign && output == input && output_length >= input_length) {
    output_length = input_length;
    return Cifrado_i::OK;
  }
  return codec::hand_over_result(input, static_cast<size_t>(input_length), output, output_length, assign) == 0
             ? Cifrado_i::OK
             : Cifrado_i::SALIDA_CORTA;
}

}  // namespace

int Cifrado_nulo::cifrar(char*& output, int& output_length, const char* input, int input_length, bool assign) {
  return copy_through(output, output_length, input, input_length, assign);
}

int Cifrado_nulo::descifrar(char*& output, int& output_length, const char* input, int input_length, bool assign) {
  return copy_through(output, output_length, input, input_length, assign);
}

int Cifrado_nulo::set_clave(const unsigned char*, int, int) { return 0; }
