/*
 * Implements the '3' cipher. Each call picks the key and IV, runs the whole input through Crypto++
 * AES-CBC in one pass, and hands the result to the caller by the shared assign rule. prepare
 * checks the key, the IV and the input first; run_cipher turns library exceptions into a false
 * return; and hand_over maps a failed hand-over to SALIDA_CORTA. An IV fixed with set_iv wins over
 * the deployment's, which is read again on every call.
 */
#include "agent/codec/Cifrado_aes.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <cstdio>
#include <exception>
#include <string>

#include "agent/codec/Compresion_i.h"
#include "libqol-1.0/deployment_secrets.h"
#include "libqol-1.0/text_utils.h"

namespace {

using Iv = platform::SecretBytes<16>;

// Keys `Mode` and runs the whole input through it with the default (PKCS #7)
// padding. On a library error (key length, padding, block size) returns false
// with its text in `error`.
template <typename Mode>
bool run_cipher(const CryptoPP::SecByteBlock& key, const Iv& iv, const char* input, int input_length, std::string& out,
                std::string& error) {
  try {
    Mode mode;
    mode.SetKeyWithIV(key.data(), key.size(), iv.data(), iv.size());
    CryptoPP::StreamTransformationFilter filter(mode, new CryptoPP::StringSink(out));
    filter.Put(reinterpret_cast<const CryptoPP::byte*>(input), static_cast<size_t>(input_length));
    // Without this, the last block and its padding would stay inside the filter and never reach
    // out.
    filter.MessageEnd();
    return true;
  } catch (const CryptoPP::Exception& e) {
    error = e.what();
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

}  // namespace

void Cifrado_aes::set_iv(const Iv& iv) {
  iv_ = iv;
  iv_set_ = true;
}

bool Cifrado_aes::iv_actual(Iv& iv) const {
  if (iv_set_) {
    iv = iv_;
    return true;
  }
  // Read on every call, so deployment secrets set after this cipher was built still apply; when no
  // secrets are loaded there is no IV.
  const Secrets deployment = secrets_value();
  if (!deployment.loaded_count) return false;
  iv = deployment.iv;
  return true;
}

int Cifrado_aes::prepare(Iv& iv, const char* input, int input_length) const {
  // The key and IV are checked before the input, so a missing key gives SIN_CLAVE even for
  // unreadable input.
  if (!has_key() || !iv_actual(iv)) return SIN_CLAVE;
  return codec::valid_input(input, input_length) ? OK : ERROR_LIBRERIA;
}

int Cifrado_aes::hand_over(const std::string& out, char*& output, int& output_length, bool assign) {
  return codec::hand_over_result(out.data(), out.size(), output, output_length, assign) == 0 ? OK : SALIDA_CORTA;
}

int Cifrado_aes::cifrar(char*& output, int& output_length, const char* input, int input_length, bool assign) {
  Iv iv;
  std::string out;
  std::string error;
  int rc = prepare(iv, input, input_length);
  if (rc == OK) {
    if (run_cipher<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(clave(), iv, input, input_length, out, error)) {
      return hand_over(out, output, output_length, assign);
    }
    rc = ERROR_LIBRERIA;
  }
  // Reached on any failure before the hand-over; output is left as the caller passed it.
  output_length = 0;
  return rc;
}

int Cifrado_aes::descifrar(char*& output, int& output_length, const char* input, int input_length, bool assign) {
  Iv iv;
  std::string out;
  std::string error;
  int rc = prepare(iv, input, input_length);
  if (rc == OK) {
    if (run_cipher<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(clave(), iv, input, input_length, out, error)) {
      return hand_over(out, output, output_length, assign);
    }
    // Only deciphering prints the library text; cifrar discards it and leaves the report to its
    // caller.
    std::fprintf(stderr, "%s:Crypt_aes::desencriptar ==>%s\n", fecha_hora().c_str(), error.c_str());
    rc = ERROR_LIBRERIA;
  }
  output_length = 0;
  return rc;
}
