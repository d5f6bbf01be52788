#pragma once
// Interface of one cipher codec: one buffer in, one buffer out, with one key
// slot owned by the codec. Each codec has a one-character code and a name; the
// pool (Cifrado_Pool.h) builds one of each and dispatches by code. A codec is
// used by its owner's thread only. Keys are wiped from memory when replaced or
// destroyed and are never written anywhere.
#include <cryptopp/secblock.h>

#include <string>

class Cifrado_i {
 public:
  // Result codes of cifrar/descifrar.
  static constexpr int OK = 0;
  static constexpr int SALIDA_CORTA = -2;    // the caller's buffer is too small
  static constexpr int SIN_CLAVE = -3;       // no key (or, for AES, no IV) defined
  static constexpr int ERROR_LIBRERIA = -5;  // the cryptographic library refused
                                             // (also bad arguments)

  Cifrado_i(char code, const char* nombre) : code_(code), nombre_(nombre) {}
  virtual ~Cifrado_i() = default;
  Cifrado_i(const Cifrado_i&) = delete;
  Cifrado_i& operator=(const Cifrado_i&) = delete;

  // Same arguments and `assign` rule as Compresion_i (new buffer released with
  // delete[], or the caller's buffer whose capacity is len_salida). On failure
  // salida is left as it was and len_salida is 0. Never throws.
  virtual int cifrar(char*& output, int& output_length, const char* input, int input_length, bool assign) = 0;
  virtual int descifrar(char*& output, int& output_length, const char* input, int input_length, bool assign) = 0;

  // Replaces the key with a copy of `len` bytes. Only slot 0 exists; another
  // index, a negative length or null bytes with a length return -1 and keep the
  // old key. A length of 0 removes the key.
  virtual int set_clave(const unsigned char* clave, int len, int indice);

  char code() const { return code_; }
  const std::string& nombre() const { return nombre_; }

 protected:
  bool has_key() const { return clave_.size() > 0; }
  const CryptoPP::SecByteBlock& clave() const { return clave_; }

 private:
  const char code_;
  const std::string nombre_;
  CryptoPP::SecByteBlock clave_;
};
