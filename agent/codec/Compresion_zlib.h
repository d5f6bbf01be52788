#pragma once
// Code '1': the zlib format (RFC 1950) over Crypto++'s deflate: level 6, a
// 2^15-byte window, stored blocks for data that does not compress, Adler-32
// trailer. Used for the agent blocks exchanged with the host. Each call is
// one whole stream; the deflater and its tables are kept from call to call
// (the deflater starts afresh at every stream's end, so a stream's bytes are
// those a new deflater would give), which spares a block their allocation.
// One owner thread.
#include <memory>

#include "agent/codec/Compresion_i.h"

namespace CryptoPP {
class ZlibCompressor;
}

class Compresion_zlib : public Compresion_i {
 public:
  Compresion_zlib();
  ~Compresion_zlib() override;

  int comprimir(char*& output, int& output_length, const char* input, int input_length, bool assign) override;

  // Inflates one zlib stream. Bytes after its end make the input damaged: they
  // are never passed on as data. The output is taken in pieces as it is inflated, so a small input
  // that expands past limite() is refused with LIMITE_EXCEDIDO without ever
  // holding more than the limit.
  int descomprimir(char*& output, int& output_length, const char* input, int input_length, bool assign) override;

 private:
  class Sink;
  // The kept deflater (null until the first call, and after a failed one,
  // whose half-done stream it may still hold) and the sink at its end.
  std::unique_ptr<CryptoPP::ZlibCompressor> deflater_;
  Sink* sink_ = nullptr;  // owned by deflater_
};
