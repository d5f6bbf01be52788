/*
 * Implements the null compression codec, which passes bytes through unchanged in both directions.
 * Compressing has an in-place shortcut, and decompressing enforces the output limit.
 */
#include "agent/codec/Compresion_nula.h"

int Compresion_nula::comprimir(char*& output, int& output_length, const char* input, int input_length, bool assign) {
  if (!codec::valid_input(input, input_length)) {
    output_length = 0;
    return ERROR;
  }
  // In place: nothing to move. Only with a caller's buffer, so that an
  // allocating caller never gets its own input back to free.
  if (!assign && output == input && output_length >= input_length) {
    output_length = input_length;
    return OK;
  }
  return codec::hand_over_result(input, static_cast<size_t>(input_length), output, output_length, assign) == 0 ? OK
                                                                                                               : ERROR;
}

int Compresion_nula::descomprimir(char*& output, int& output_length, const char* input, int input_length, bool assign) {
  if (!codec::valid_input(input, input_length)) {
    output_length = 0;
    return ERROR;
  }
  // The output equals the input, so the input length is what gets checked against the limit. With
  // the default limit of size_t(-1), no int length can exceed it.
  if (static_cast<size_t>(input_length) > limit_value()) {
    output_length = 0;
    return LIMITE_EXCEDIDO;
  }
  // There is no in-place shortcut here; hand_over_result copies with memmove, so an overlapping
  // caller buffer is still handled.
  return codec::hand_over_result(input, static_cast<size_t>(input_length), output, output_length, assign) == 0 ? OK
                                                                                                               : ERROR;
}
