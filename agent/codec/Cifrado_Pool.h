#pragma once
// `Cifra` dispatches enciphering by one-character code; `Cifrado_Pool` owns one
// cipher of each kind (AES '3', null '0') and its dispatcher. Every object that
// codes traffic owns its own pool, keys it once and uses it from its own thread
// only; nothing here is shared or locked.
#include <memory>
#include <vector>

#include "agent/codec/Cifrado_i.h"
#include "agent/codec/codec_registry.h"

namespace QOL {
class qolLog;
}

class Cifra {
 public:
  Cifra() = default;
  Cifra(const Cifra&) = delete;
  Cifra& operator=(const Cifra&) = delete;

  // Attaches or detaches the trace log (not owned), with the usual
  // "LOGGING ON..." / "LOGGING OFF..." rule. Traces are written at level 55 and
  // never contain key bytes.
  void set_log(QOL::qolLog* log);

  // Adds a cipher (not owned; it must outlive the dispatcher). Returns -1 and
  // changes nothing when its code is taken or the cipher is null.
  int registrar(Cifrado_i* codec);
  // The cipher of a code (to call set_clave on it), or null.
  Cifrado_i* find_codec(char code) const;

  // Both return a new buffer with the result and store its length in `len`.
  // A code without cipher: null, `len` unchanged. A cipher failure: null, `len`
  // 0 and "Cifra::cifra()=>%d" / "Cifra::descifra()=>%d" on standard error.
  // `resultado`, when given, receives the cipher's code (Cifrado_i::OK,
  // SALIDA_CORTA, SIN_CLAVE, ERROR_LIBRERIA), or -1 for a code without cipher.
  std::unique_ptr<char[]> cifrar(const char* input, int& len, char code, int* resultado = nullptr);
  std::unique_ptr<char[]> descifrar(const char* input, int& len, char code, int* resultado = nullptr);

 private:
  QOL::qolLog* log_ = nullptr;
  codec::CodecRegistry<Cifrado_i> codecs_;
};

class Cifrado_Pool {
 public:
  // Creates and registers the AES cipher, then the null cipher.
  Cifrado_Pool();
  ~Cifrado_Pool();
  Cifrado_Pool(const Cifrado_Pool&) = delete;
  Cifrado_Pool& operator=(const Cifrado_Pool&) = delete;

  // Attaches the log (not owned) to the dispatcher.
  void set_log(QOL::qolLog* log);
  Cifra& cipher_pool() { return cipher_; }

 private:
  QOL::qolLog* log_ = nullptr;
  Cifra cipher_;
  std::vector<std::unique_ptr<Cifrado_i>> codecs_;
};
