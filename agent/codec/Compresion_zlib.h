#pragma once
// Code '1': the zlib format (RFC 1950) over Crypto++'s deflate: level 6, a
// 2^15-byte window, stored blocks for data that does not compress, Adler-32
// trailer. Used for the agent blocks exchanged with the host. Stateless between
// calls; one owner thread.
#include "agent/codec/Compresion_i.h"

class Compresion_zlib : public Compresion_i {
 public:
  Compresion_zlib() : Compresion_i('1', "ZLIB Compressor (RFC 1950)") {}

  int comprimir(char*& output, int& output_length, const char* input, int input_length, bool assign) override;

  // Inflates one zlib stream. Bytes after its end make the input damaged: they
  // are never passed on as data. The output is taken in pieces as it is inflated, so a small input
  // that expands past limite() is refused with LIMITE_EXCEDIDO without ever
  // holding more than the limit.
  int descomprimir(char*& output, int& output_length, const char* input, int input_length, bool assign) override;
};
