/*
 * Routes compression requests by one-character code to a registered codec and returns the codec's
 * newly allocated result as an owning buffer. Comprime keeps one output limit and pushes it to
 * every codec, both on registration and on each set_limit, so the limit also reaches codecs added
 * later. Compresion_Pool builds and owns the zlib and null codecs and registers them with its
 * Comprime.
 */
#include "agent/codec/Compresion_Pool.h"

#include "agent/codec/Compresion_nula.h"
#include "agent/codec/Compresion_zlib.h"
#include "libqol-1.0/log_line.h"
#include "qolLog.h"

namespace {
constexpr int kTraceLevel = 55;
}

void Comprime::set_log(QOL::qolLog* log) { QOL::attach_log(log_, log); }

int Comprime::registrar(Compresion_i* codec) {
  if (codecs_.add(codec) != 0) return -1;
  // Pushed only after the registry has accepted the codec, so a refused duplicate keeps its own
  // limit.
  codec->set_limit(limit_);
  return 0;
}

Compresion_i* Comprime::find_codec(char code) const { return codecs_.find(code); }

void Comprime::set_limit(size_t bytes) {
  limit_ = bytes;
  // Reaches only the codecs registered now; later ones get limit_ in registrar.
  codecs_.for_each([bytes](Compresion_i& codec) { codec.set_limit(bytes); });
}

std::unique_ptr<char[]> Comprime::comprimir(const char* input, int& len, char code) {
  log_line(log_, kTraceLevel, "Comprime::comprimir=>codigo=%c len_in=%d\n", code, len);
  Compresion_i* codec = find_codec(code);
  if (codec == nullptr) return nullptr;
  char* output = nullptr;
  int output_length = 0;
  // With assign set the codec allocates with new[], which the unique_ptr<char[]> below releases.
  if (codec->comprimir(output, output_length, input, len, true) != Compresion_i::OK) {
    len = 0;
    return nullptr;
  }
  std::unique_ptr<char[]> resultado(output);
  len = output_length;
  log_line(log_, kTraceLevel, "Comprime::comprimir=>FIN, len_out=%d\n", len);
  return resultado;
}

std::unique_ptr<char[]> Comprime::descomprimir(const char* input, int& len, char code, int* resultado) {
  log_line(log_, kTraceLevel, "Comprime::descomprimir=>codigo=%c\n", code);
  // Preset so that a code without codec reports ERROR; it is overwritten with the codec's own code
  // once a codec is found.
  if (resultado) *resultado = Compresion_i::ERROR;
  Compresion_i* codec = find_codec(code);
  if (codec == nullptr) return nullptr;
  char* output = nullptr;
  int output_length = 0;
  const int rc = codec->descomprimir(output, output_length, input, len, true);
  if (resultado) *resultado = rc;
  if (rc != Compresion_i::OK) {
    len = 0;
    return nullptr;
  }
  std::unique_ptr<char[]> buffer(output);
  len = output_length;
  log_line(log_, kTraceLevel, "Comprime::descomprimir=>FIN\n");
  return buffer;
}

Compresion_Pool::Compresion_Pool() {
  codecs_.push_back(std::make_unique<Compresion_zlib>());
  codecs_.push_back(std::make_unique<Compresion_nula>());
  for (auto& codec : codecs_) compressor_.registrar(codec.get());
}

// The dispatcher holds plain pointers to the codecs; it is a member declared
// before them, so it is destroyed after them but never touches them then.
Compresion_Pool::~Compresion_Pool() = default;

void Compresion_Pool::set_log(QOL::qolLog* log) {
  log_ = log;
  compressor_.set_log(log);
}
