#include "agent/codec/Compresion_Pool.h"

#include "agent/codec/Compresion_nula.h"
#include "agent/codec/Compresion_zlib.h"
#include "libqol-1.0/log_line.h"
#include "qolLog.h"

namespace {
constexpr int kTraceLevel = 55;
}

void Comprime::set_log(QOL::qolLog* log) { QOL::adjuntar_log(log_, log); }

int Comprime::registrar(Compresion_i* codec) {
  if (codecs_.add(codec) != 0) return -1;
  codec->set_limite(limite_);
  return 0;
}

Compresion_i* Comprime::buscar(char codigo) const { return codecs_.find(codigo); }

void Comprime::set_limite(size_t bytes) {
  limite_ = bytes;
  codecs_.for_each([bytes](Compresion_i& codec) { codec.set_limite(bytes); });
}

std::unique_ptr<char[]> Comprime::comprimir(const char* entrada, int& len, char codigo) {
  log_line(log_, kTraceLevel, "Comprime::comprimir=>codigo=%c len_in=%d\n", codigo, len);
  Compresion_i* codec = buscar(codigo);
  if (codec == nullptr) return nullptr;
  char* salida = nullptr;
  int len_salida = 0;
  if (codec->comprimir(salida, len_salida, entrada, len, true) != Compresion_i::OK) {
    len = 0;
    return nullptr;
  }
  std::unique_ptr<char[]> resultado(salida);
  len = len_salida;
  log_line(log_, kTraceLevel, "Comprime::comprimir=>FIN, len_out=%d\n", len);
  return resultado;
}

std::unique_ptr<char[]> Comprime::descomprimir(const char* entrada, int& len, char codigo, int* resultado) {
  log_line(log_, kTraceLevel, "Comprime::descomprimir=>codigo=%c\n", codigo);
  if (resultado) *resultado = Compresion_i::ERROR;
  Compresion_i* codec = buscar(codigo);
  if (codec == nullptr) return nullptr;
  char* salida = nullptr;
  int len_salida = 0;
  const int rc = codec->descomprimir(salida, len_salida, entrada, len, true);
  if (resultado) *resultado = rc;
  if (rc != Compresion_i::OK) {
    len = 0;
    return nullptr;
  }
  std::unique_ptr<char[]> buffer(salida);
  len = len_salida;
  log_line(log_, kTraceLevel, "Comprime::descomprimir=>FIN\n");
  return buffer;
}

Compresion_Pool::Compresion_Pool() {
  codecs_.push_back(std::make_unique<Compresion_zlib>());
  codecs_.push_back(std::make_unique<Compresion_nula>());
  for (auto& codec : codecs_) comprime_.registrar(codec.get());
}

// The dispatcher holds plain pointers to the codecs; it is a member declared
// before them, so it is destroyed after them but never touches them then.
Compresion_Pool::~Compresion_Pool() = default;

void Compresion_Pool::set_log(QOL::qolLog* log) {
  log_ = log;
  comprime_.set_log(log);
}
