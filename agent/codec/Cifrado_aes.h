#pragma once
// Code '3': AES in CBC mode with PKCS #7 padding (Crypto++ CBC_Mode<AES> and a
// StreamTransformationFilter with its default padding). The key is the slot's
// bytes (32 for the session key, so AES-256); the initialisation vector is the
// deployment's (Secretos.h) unless one is fixed here. One owner thread.
#include <array>
#include <cstdint>
#include <string>

#include "agent/codec/Cifrado_i.h"
#include "platform/secure_memory.h"

class Cifrado_aes : public Cifrado_i {
 public:
  Cifrado_aes() : Cifrado_i('3', "AES-Rijndael") {}

  // Uses `iv` from now on instead of the deployment's (tests, tools).
  void set_iv(const platform::SecretBytes<16>& iv);

  // SIN_CLAVE without a key or without an IV (no "ZURBEX.key" loaded);
  // ERROR_LIBRERIA for a key length AES refuses (not 16, 24 or 32), with length
  // 0; SALIDA_CORTA when the caller's buffer cannot hold the result. The result
  // is the input rounded up to the next multiple of 16 (a whole block of
  // padding when it is a multiple already).
  int cifrar(char*& output, int& output_length, const char* input, int input_length, bool assign) override;
  // The same codes. A library error (wrong key, damaged data, a length that is
  // not a multiple of 16) also writes "<time>:Crypt_aes::desencriptar ==><text>"
  // to standard error.
  int descifrar(char*& output, int& output_length, const char* input, int input_length, bool assign) override;

 private:
  // The IV to use now; false when there is none.
  bool iv_actual(platform::SecretBytes<16>& iv) const;
  // OK with the IV to use, SIN_CLAVE, or ERROR_LIBRERIA for unreadable input.
  int prepare(platform::SecretBytes<16>& iv, const char* input, int input_length) const;
  static int hand_over(const std::string& out, char*& output, int& output_length, bool assign);

  bool iv_set_ = false;
  platform::SecretBytes<16> iv_;
};
