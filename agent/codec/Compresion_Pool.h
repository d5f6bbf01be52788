#pragma once
// `Comprime` dispatches compression by one-character code; `Compresion_Pool`
// owns one codec of each kind (zlib '1', null '0') and its dispatcher. Every
// object that codes traffic owns its own pool and uses it from its own thread
// only; nothing here is shared or locked.
#include <memory>
#include <vector>

#include "agent/codec/Compresion_i.h"
#include "agent/codec/codec_registry.h"

namespace QOL {
class qolLog;
}

class Comprime {
 public:
  Comprime() = default;
  Comprime(const Comprime&) = delete;
  Comprime& operator=(const Comprime&) = delete;

  // Attaches or detaches the trace log (not owned), with the usual
  // "LOGGING ON..." / "LOGGING OFF..." rule. Traces are written at level 55.
  void set_log(QOL::qolLog* log);

  // Adds a codec (not owned; it must outlive the dispatcher). Returns -1 and
  // changes nothing when its code is taken or the codec is null.
  int registrar(Compresion_i* codec);
  // The codec of a code, or null.
  Compresion_i* find_codec(char code) const;

  // Both return a new buffer with the result and store its length in `len`.
  // A code without codec: null, `len` unchanged. A codec failure: null, `len` 0.
  std::unique_ptr<char[]> comprimir(const char* input, int& len, char code);
  // `resultado`, when given, receives the codec's code (Compresion_i::OK, ERROR
  // or LIMITE_EXCEDIDO), or ERROR for a code without codec, so that a caller can
  // tell an oversized block from a damaged one.
  std::unique_ptr<char[]> descomprimir(const char* input, int& len, char code, int* resultado = nullptr);

  // Largest output descomprimir may give, for every codec registered now or later.
  void set_limit(size_t bytes);

 private:
  QOL::qolLog* log_ = nullptr;
  codec::CodecRegistry<Compresion_i> codecs_;
  size_t limit_ = static_cast<size_t>(-1);
};

class Compresion_Pool {
 public:
  // Creates and registers the zlib codec, then the null codec.
  Compresion_Pool();
  ~Compresion_Pool();
  Compresion_Pool(const Compresion_Pool&) = delete;
  Compresion_Pool& operator=(const Compresion_Pool&) = delete;

  // Attaches the log (not owned) to the dispatcher.
  void set_log(QOL::qolLog* log);
  Comprime& compressor() { return compressor_; }

 private:
  QOL::qolLog* log_ = nullptr;
  Comprime compressor_;
  std::vector<std::unique_ptr<Compresion_i>> codecs_;
};
