/*
 * Routes cipher requests by their one-character code to a registered cipher, and turns the
 * cipher's allocate-and-report interface into an owning buffer plus a length. Cifrado_Pool builds
 * the AES and null ciphers, owns them and registers each with its Cifra. Callers then key a cipher
 * through find_codec and call cifrar or descifrar. Each dispatch is traced at level 55 through the
 * attached log, and a cipher failure is also reported on standard error.
 */
#include "agent/codec/Cifrado_Pool.h"

#include <cstdio>

#include "agent/codec/Cifrado_aes.h"
#include "agent/codec/Cifrado_nulo.h"
#include "libqol-1.0/log_line.h"
#include "qolLog.h"

namespace {

constexpr int kTraceLevel = 55;

// Calls `operation` with the allocating form and turns its result into a
// buffer: null with `len` 0 (and `error_line` on standard error) on failure.
template <typename Operation>
std::unique_ptr<char[]> run(Cifrado_i& codec, Operation operation, const char* input, int& len, const char* error_line,
                            int* resultado) {
  char* output = nullptr;
  int output_length = 0;
  // The last argument asks the cipher to allocate the result with new[], which is why a
  // unique_ptr<char[]> may take it over below.
  const int rc = (codec.*operation)(output, output_length, input, len, true);
  if (resultado) *resultado = rc;
  if (rc != Cifrado_i::OK) {
    std::fprintf(stderr, error_line, rc);
    // The length is zeroed only when a cipher was found and then failed; for an unknown code the
    // callers return before reaching run, so len keeps its value.
    len = 0;
    return nullptr;
  }
  len = output_length;
  return std::unique_ptr<char[]>(output);
}

}  // namespace

void Cifra::set_log(QOL::qolLog* log) { QOL::attach_log(log_, log); }

int Cifra::registrar(Cifrado_i* codec) { return codecs_.add(codec); }

Cifrado_i* Cifra::find_codec(char code) const { return codecs_.find(code); }

std::unique_ptr<char[]> Cifra::cifrar(const char* input, int& len, char code, int* resultado) {
  log_line(log_, kTraceLevel, "Cifra::cifrar=>codigo=%c len_in=%d\n", code, len);
  // Preset so that a code without cipher reports -1; run overwrites it with the cipher's own code
  // once a cipher is found.
  if (resultado) *resultado = -1;
  Cifrado_i* codec = find_codec(code);
  if (codec == nullptr) return nullptr;
  std::unique_ptr<char[]> output = run(*codec, &Cifrado_i::cifrar, input, len, "Cifra::cifra()=>%d\n", resultado);
  if (output) log_line(log_, kTraceLevel, "Cifra::cifrar=>FIN, len_out=%d\n", len);
  return output;
}

std::unique_ptr<char[]> Cifra::descifrar(const char* input, int& len, char code, int* resultado) {
  log_line(log_, kTraceLevel, "Cifra::descifrar=>codigo=%c\n", code);
  if (resultado) *resultado = -1;
  Cifrado_i* codec = find_codec(code);
  if (codec == nullptr) return nullptr;
  std::unique_ptr<char[]> output = run(*codec, &Cifrado_i::descifrar, input, len, "Cifra::descifra()=>%d\n", resultado);
  if (output) log_line(log_, kTraceLevel, "Cifra::descifrar=>FIN\n");
  return output;
}

Cifrado_Pool::Cifrado_Pool() {
  codecs_.push_back(std::make_unique<Cifrado_aes>());
  codecs_.push_back(std::make_unique<Cifrado_nulo>());
  // AES is registered first, then null; their distinct codes mean neither is refused as a
  // duplicate.
  for (auto& codec : codecs_) cipher_.registrar(codec.get());
}

// The dispatcher holds plain pointers to the ciphers and never touches them
// while it is destroyed.
Cifrado_Pool::~Cifrado_Pool() = default;

void Cifrado_Pool::set_log(QOL::qolLog* log) {
  log_ = log;
  cipher_.set_log(log);
}
