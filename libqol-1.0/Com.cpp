#include "Com.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "qolLog.h"

namespace QOL {

namespace {
constexpr int kTraceLevel = 75;
constexpr int kDumpLevel = 99;
}  // namespace

Com::Com(int rol_, std::unique_ptr<ChannelCodecs> codecs_) : codecs(std::move(codecs_)), rol(rol_) {}

Com::~Com() {
  if (log) log->escribir(kTraceLevel, "%s Com::~Com ...\n", nombre);
  clean();
  if (log) log->escribir(kTraceLevel, "%s Com::~Com=>OK\n", nombre);
}

void Com::set_nombre(const char* nuevo) { std::snprintf(nombre, sizeof nombre, "%s", nuevo ? nuevo : ""); }

void Com::set_log(qolLog* nuevo) { adjuntar_log(log, nuevo); }

int Com::set_puntero(const char* datos, int len, int cont) {
  if (log) log->escribir(kTraceLevel, "%s Com::set_puntero(len=%d, cont=%d)\n", nombre, len, cont);
  if (cont == 0) clean();
  if (len < 0 || (datos == nullptr && len > 0)) return -1;
  segmentos.push_back(Segmento{datos, static_cast<uint32_t>(len)});
  return 0;
}

void Com::clean() {
  if (log) {
    log->escribir(kTraceLevel, "%s Com::clean() size=%d\n", nombre, static_cast<int>(segmentos.size()));
    log->escribir(kTraceLevel, "%s Com::clean() header => init\n", nombre);
  }
  // Segments only reference the owner's bytes; there is nothing to free.
  segmentos.clear();
  codigos[0] = '0';
  codigos[1] = '0';
  if (log) log->escribir(kTraceLevel, "%s Com::clean() header=>init=>OK\n", nombre);
}

bool Com::contenido(const char*& datos, int& largo, std::vector<char>& juntos) const {
  if (segmentos.size() == 1) {
    datos = segmentos[0].datos;
    largo = static_cast<int>(segmentos[0].largo);
    return true;
  }
  size_t total = 0;
  for (const Segmento& s : segmentos) total += s.largo;
  if (total > static_cast<size_t>(INT_MAX)) return false;
  juntos.reserve(total);
  for (const Segmento& s : segmentos) juntos.insert(juntos.end(), s.datos, s.datos + s.largo);
  datos = juntos.data();
  largo = static_cast<int>(total);
  return true;
}

int Com::enviar(int modo, int segundos) {
  if (log) log->escribir(kTraceLevel, "%s Com::enviar()\n", nombre);
  if (modo != 1) {
    if (log) log->escribir(0, "%s Com::enviar()=>ERROR modo=%d\n", nombre, modo);
    return -1;
  }
  if (segmentos.size() > 1 && codigos[0] == '0' && codigos[1] == '0') {
    size_t total = 0;
    for (const Segmento& s : segmentos) total += s.largo;
    if (total > static_cast<size_t>(INT_MAX)) return -1;
    return send_in_parts(total, segundos);
  }
  const char* datos = nullptr;
  int largo = 0;
  std::vector<char> juntos;
  if (!contenido(datos, largo, juntos)) return -1;

  const int entrada = largo;
  // Codes '0' leave the bytes as they are: they go out from where they lie.
  std::unique_ptr<char[]> buffer;
  const char* salida = datos;
  if (codigos[0] != '0' || codigos[1] != '0') {
    if (!codecs) {
      if (log) log->escribir(0, "%s Com::enviar()=>ERROR sin codecs para %c%c\n", nombre, codigos[0], codigos[1]);
      return -1;
    }
    buffer = codecs->comprimir(datos, largo, codigos[0]);
    if (buffer && codigos[1] != '0') buffer = codecs->cifrar(buffer.get(), largo, codigos[1]);
    if (!buffer) {
      if (log) log->escribir(kTraceLevel, "%s Com::enviar()=> ZIP => longitud=%d\n", nombre, largo);
      return -1;
    }
    salida = buffer.get();
  }
  if (log) {
    log->escribir(kTraceLevel, "%s Com::enviar()=> ZIP => longitud=%d\n", nombre, largo);
    log->escribir(kTraceLevel, "%s Com::enviar()=>LONG ENTRADA=%d => COMPRESION => LONG =%d", nombre, entrada, largo);
    if (largo > 0 && log->getNivel() > kDumpLevel - 1) log->volcar(kDumpLevel, 1, salida, largo, 0);
  }

  int enviados = 0;
  while (enviados < largo) {
    const int pieza = largo - enviados > MAX_PIEZA ? MAX_PIEZA : largo - enviados;
    const int rc = enviar_(salida + enviados, pieza, segundos);
    if (rc <= 0) return rc;
    enviados += rc;
    if (log) {
      log->escribir(kTraceLevel, "%s Com::enviar() ENVIADO=%d RESTANTE=%d TOTAL=%d\n", nombre, enviados,
                    largo - enviados, largo);
    }
  }
  if (log) log->escribir(kTraceLevel, "%s Com::enviar() RC=%d\n", nombre, enviados);
  return enviados;
}

int Com::send_in_parts(size_t total, int segundos) {
  const int largo = static_cast<int>(total);
  if (log) {
    log->escribir(kTraceLevel, "%s Com::enviar()=> ZIP => longitud=%d\n", nombre, largo);
    log->escribir(kTraceLevel, "%s Com::enviar()=>LONG ENTRADA=%d => COMPRESION => LONG =%d", nombre, largo, largo);
    if (largo > 0 && log->getNivel() > kDumpLevel - 1) {
      for (const Segmento& s : segmentos) {
        if (s.largo > 0) log->volcar(kDumpLevel, 1, s.datos, static_cast<int>(s.largo), 0);
      }
    }
  }
  // Pieces of at most MAX_PIEZA bytes, each gathered from the parts it
  // covers; a part may end one piece and start the next.
  size_t part = 0;
  size_t offset = 0;
  int enviados = 0;
  while (enviados < largo) {
    piece_.clear();
    int in_piece = 0;
    while (in_piece < MAX_PIEZA && part < segmentos.size()) {
      const Segmento& s = segmentos[part];
      const size_t take = std::min<size_t>(s.largo - offset, static_cast<size_t>(MAX_PIEZA - in_piece));
      if (take > 0) piece_.push_back(platform::ConstBuffer{s.datos + offset, take});
      in_piece += static_cast<int>(take);
      offset += take;
      if (offset == s.largo) {
        ++part;
        offset = 0;
      }
    }
    const int rc = send_parts_(piece_.data(), piece_.size(), in_piece, segundos);
    if (rc <= 0) return rc;
    enviados += rc;
    if (log) {
      log->escribir(kTraceLevel, "%s Com::enviar() ENVIADO=%d RESTANTE=%d TOTAL=%d\n", nombre, enviados,
                    largo - enviados, largo);
    }
  }
  if (log) log->escribir(kTraceLevel, "%s Com::enviar() RC=%d\n", nombre, enviados);
  return enviados;
}

int Com::send_parts_(const platform::ConstBuffer* parts, size_t count, int len, int segundos) {
  std::vector<char> joined;
  joined.reserve(static_cast<size_t>(len));
  for (size_t i = 0; i < count; ++i) {
    const char* datos = static_cast<const char*>(parts[i].data);
    joined.insert(joined.end(), datos, datos + parts[i].size);
  }
  return enviar_(joined.data(), len, segundos);
}

int Com::set_clave(const unsigned char* bytes, int len) {
  if (len < 0 || (bytes == nullptr && len > 0)) return -1;
  clave.Assign(bytes, static_cast<size_t>(len));
  return 0;
}

int Com::set_clave_cifrado(const unsigned char* bytes, int len, char codigo) {
  if (!codecs) return -1;
  return codecs->set_clave_cifrado(bytes, len, codigo);
}

}  // namespace QOL
