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
bool run_cipher(const CryptoPP::SecByteBlock& key, const Iv& iv, const char* entrada, int len_entrada, std::string& out,
                std::string& error) {
  try {
    Mode mode;
    mode.SetKeyWithIV(key.data(), key.size(), iv.data(), iv.size());
    CryptoPP::StreamTransformationFilter filter(mode, new CryptoPP::StringSink(out));
    filter.Put(reinterpret_cast<const CryptoPP::byte*>(entrada), static_cast<size_t>(len_entrada));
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

void Cifrado_aes::fijar_iv(const Iv& iv) {
  iv_ = iv;
  iv_fijado_ = true;
}

bool Cifrado_aes::iv_actual(Iv& iv) const {
  if (iv_fijado_) {
    iv = iv_;
    return true;
  }
  const Secretos deployment = secretos();
  if (!deployment.cargados) return false;
  iv = deployment.iv;
  return true;
}

int Cifrado_aes::preparar(Iv& iv, const char* entrada, int len_entrada) const {
  if (!tiene_clave() || !iv_actual(iv)) return SIN_CLAVE;
  return codec::valid_input(entrada, len_entrada) ? OK : ERROR_LIBRERIA;
}

int Cifrado_aes::hand_over(const std::string& out, char*& salida, int& len_salida, bool asignar) {
  return codec::hand_over_result(out.data(), out.size(), salida, len_salida, asignar) == 0 ? OK : SALIDA_CORTA;
}

int Cifrado_aes::cifrar(char*& salida, int& len_salida, const char* entrada, int len_entrada, bool asignar) {
  Iv iv;
  std::string out;
  std::string error;
  int rc = preparar(iv, entrada, len_entrada);
  if (rc == OK) {
    if (run_cipher<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(clave(), iv, entrada, len_entrada, out, error)) {
      return hand_over(out, salida, len_salida, asignar);
    }
    rc = ERROR_LIBRERIA;
  }
  len_salida = 0;
  return rc;
}

int Cifrado_aes::descifrar(char*& salida, int& len_salida, const char* entrada, int len_entrada, bool asignar) {
  Iv iv;
  std::string out;
  std::string error;
  int rc = preparar(iv, entrada, len_entrada);
  if (rc == OK) {
    if (run_cipher<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(clave(), iv, entrada, len_entrada, out, error)) {
      return hand_over(out, salida, len_salida, asignar);
    }
    std::fprintf(stderr, "%s:Crypt_aes::desencriptar ==>%s\n", fecha_hora().c_str(), error.c_str());
    rc = ERROR_LIBRERIA;
  }
  len_salida = 0;
  return rc;
}
