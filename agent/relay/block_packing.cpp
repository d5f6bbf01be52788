#include "agent/relay/block_packing.h"

#include <ace/OS_NS_unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/codec/Compresion_i.h"
#include "agent/relay/record_cutter.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/session_state.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/deployment_secrets.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "qolLog.h"

namespace empaque {

namespace {

using Piece = std::pair<size_t, size_t>;  // offset, length

// Record boundaries of a run the caller says holds whole records. A tail that
// does not cut (it should not happen) is kept as one more piece.
std::vector<Piece> record_pieces(const unsigned char* datos, size_t largo) {
  std::vector<Piece> pieces;
  RecordCutter cutter(datos, largo, record_layout::kHeaderSize);
  CutUnit unit = cutter.next();
  for (; unit.is_unit(); unit = cutter.next()) pieces.emplace_back(unit.offset, unit.size);
  if (unit.offset < largo) pieces.emplace_back(unit.offset, largo - unit.offset);
  return pieces;
}

class Packer {
 public:
  Packer(const unsigned char* datos, bool cifrar, Comprime& comprime, Cifra& cifra, std::vector<unidad>& salida,
         PackingHint* hint)
      : datos_(datos), cifrar_(cifrar), comprime_(comprime), cifra_(cifra), salida_(salida), hint_(hint) {}

  // Packs pieces [a, b) into one block, or splits them in two by size when the
  // block would not fit its length field.
  void pack(const std::vector<Piece>& pieces, size_t a, size_t b) {
    if (result_ == resultado_empaque::error_cifrado || a >= b) return;
    const size_t start = pieces[a].first;
    const size_t end = pieces[b - 1].first + pieces[b - 1].second;
    int len = static_cast<int>(end - start);
    std::unique_ptr<char[]> packed = comprime_.comprimir(reinterpret_cast<const char*>(datos_ + start), len, '1');
    if (!packed) {
      result_ = resultado_empaque::error_compresion;
      for (size_t i = a; i < b; ++i) emit_plain(pieces[i]);
      return;
    }
    if (cifrar_) {
      packed = cifra_.cifrar(packed.get(), len, '3');
      if (!packed) {
        result_ = resultado_empaque::error_cifrado;
        return;
      }
    }
    learn(end - start, static_cast<size_t>(len));
    if (static_cast<size_t>(len) <= kMaxPayload) {
      emit_block(packed.get(), static_cast<size_t>(len));
      return;
    }
    if (b - a == 1) {
      emit_plain(pieces[a]);
      return;
    }
    const size_t half = start + (end - start) / 2;
    size_t m = a + 1;
    while (m + 1 < b && pieces[m].first < half) ++m;
    pack(pieces, a, m);
    pack(pieces, m, b);
  }

  resultado_empaque result() const { return result_; }

 private:
  void learn(size_t raw, size_t packed) {
    if (!hint_ || raw == 0) return;
    const double ratio = static_cast<double>(packed) / static_cast<double>(raw);
    hint_->ratio = hint_->ratio > 0 ? (hint_->ratio + ratio) / 2 : ratio;
  }

  void emit_plain(const Piece& piece) {
    unidad u;
    u.bytes.assign(datos_ + piece.first, datos_ + piece.first + piece.second);
    salida_.push_back(std::move(u));
  }

  void emit_block(const char* payload, size_t len) {
    unidad u;
    u.es_bloque = true;
    u.bytes.resize(len + record_layout::kHeaderSize);
    cabecera_bloque(len, cifrar_ ? record_layout::kBlockCiphered : record_layout::kBlockCompressed, u.bytes.data());
    std::memcpy(u.bytes.data() + record_layout::kHeaderSize, payload, len);
    salida_.push_back(std::move(u));
  }

  const unsigned char* datos_;
  bool cifrar_;
  Comprime& comprime_;
  Cifra& cifra_;
  std::vector<unidad>& salida_;
  PackingHint* const hint_;
  resultado_empaque result_ = resultado_empaque::ok;
};

}  // namespace

void cabecera_bloque(size_t payload, unsigned char tipo, unsigned char cabecera[5]) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%4.4d", static_cast<int>(payload + record_layout::kHeaderSize));
  ascii_a_ebcdic(digits, cabecera, record_layout::kLengthFieldSize);
  cabecera[record_layout::kKindOffset] = tipo;
}

resultado_empaque empacar(const unsigned char* registros, size_t largo, bool cifrar, Comprime& comprime, Cifra& cifra,
                          std::vector<unidad>& salida, PackingHint* hint) {
  if (largo == 0) return resultado_empaque::ok;
  const std::vector<Piece> pieces = record_pieces(registros, largo);
  const size_t before = salida.size();
  Packer packer(registros, cifrar, comprime, cifra, salida, hint);
  // Runs of the size that the last blocks say will fit, with a margin; a run
  // that still does not fit is halved as before. Without a hint, or when the
  // whole fits, one run.
  constexpr double kMargin = 0.85;
  const size_t run = hint && hint->ratio > 0 ? static_cast<size_t>(kMaxPayload * kMargin / hint->ratio) : largo;
  size_t a = 0;
  while (a < pieces.size() && packer.result() != resultado_empaque::error_cifrado) {
    size_t b = a + 1;
    size_t bytes = pieces[a].second;
    while (b < pieces.size() && bytes + pieces[b].second <= run) bytes += pieces[b++].second;
    packer.pack(pieces, a, b);
    a = b;
  }
  if (packer.result() == resultado_empaque::error_cifrado) salida.resize(before);
  return packer.result();
}

resultado_desempaque desempacar(const unsigned char* bloque, size_t largo, bool descifrar, size_t maximo,
                                Comprime& comprime, Cifra& cifra, std::vector<unsigned char>& registros,
                                size_t* descifrado_largo, PayloadLayout layout) {
  using record_layout::kHeaderSize;
  registros.clear();
  if (largo < static_cast<size_t>(kHeaderSize)) return resultado_desempaque::error_descompresion;
  const char* payload = reinterpret_cast<const char*>(bloque + kHeaderSize);
  int len = static_cast<int>(largo - kHeaderSize);

  std::unique_ptr<char[]> deciphered;
  if (descifrar) {
    deciphered = cifra.descifrar(payload, len, '3');
    if (!deciphered || len <= 0) return resultado_desempaque::error_descifrado;
    if (descifrado_largo) *descifrado_largo = static_cast<size_t>(len);
    payload = deciphered.get();
    if (layout == PayloadLayout::Framed && len > kHeaderSize) {
      payload += kHeaderSize;
      len -= kHeaderSize;
    }
  }

  if (layout == PayloadLayout::Framed && len == record_layout::kHeartbeatSize &&
      static_cast<unsigned char>(payload[record_layout::kKindOffset]) == record_layout::kHeartbeatKind) {
    return resultado_desempaque::latido;
  }

  comprime.set_limite(maximo);
  int codigo = Compresion_i::ERROR;
  std::unique_ptr<char[]> plain = comprime.descomprimir(payload, len, '1', &codigo);
  if (codigo == Compresion_i::LIMITE_EXCEDIDO) return resultado_desempaque::largo_excesivo;
  if (!plain || len <= 0) return resultado_desempaque::error_descompresion;
  registros.assign(plain.get(), plain.get() + len);
  return resultado_desempaque::ok;
}

std::vector<std::pair<size_t, size_t>> trozos_sin_latidos(const unsigned char* datos, size_t largo) {
  std::vector<Piece> pieces;
  auto add = [&pieces](size_t offset, size_t length) {
    if (length == 0) return;
    if (!pieces.empty() && pieces.back().first + pieces.back().second == offset) {
      pieces.back().second += length;
    } else {
      pieces.emplace_back(offset, length);
    }
  };
  RecordCutter cutter(datos, largo, record_layout::kHeaderSize);
  CutUnit unit = cutter.next();
  for (; unit.is_unit(); unit = cutter.next()) {
    if (unit.kind == CutKind::Record) add(unit.offset, unit.size);
  }
  add(unit.offset, largo - unit.offset);
  return pieces;
}

}  // namespace empaque

namespace empaque {

resultado_clave cargar_clave_sesion(Cifra& cifra, const SessionState& sesion, int segundos,
                                    const std::function<bool()>& cancelada, QOL::qolLog* log, const char* nombre,
                                    int nivel_traza) {
  if (!secretos().cargados) {
    log_line(log, 0, "%s::svc()=>ERROR el host pide cifrado y no hay secretos (ZURBEX.key): fin de la sesion\n",
             nombre);
    return resultado_clave::sin_secretos;
  }
  const SessionState& w = sesion;
  constexpr int kSlicesPerSecond = 10;
  for (int slice = 0; !w.clave_definida(); ++slice) {
    if (cancelada && cancelada()) return resultado_clave::cancelada;
    if (slice >= segundos * kSlicesPerSecond) {
      log_line(log, 0, "%s::svc()=>ERROR sin clave de sesion para cifrar: fin de la sesion\n", nombre);
      return resultado_clave::sin_clave;
    }
    if (slice % kSlicesPerSecond == 0) log_line(log, nivel_traza, "comparacion %d", slice / kSlicesPerSecond);
    ACE_OS::sleep(ACE_Time_Value(0, 1000000 / kSlicesPerSecond));
  }
  const platform::SecretBytes<32> clave = w.clave_sesion();
  Cifrado_i* aes = cifra.buscar('3');
  if (!aes || aes->set_clave(clave.data(), static_cast<int>(clave.size()), 0) != 0) {
    log_line(log, 0, "%s::svc()=>ERROR sin clave de sesion para cifrar: fin de la sesion\n", nombre);
    return resultado_clave::sin_clave;
  }
  log_line(log, 400, "%s::svc() clave de encripcion.\n", nombre);
  return resultado_clave::lista;
}

}  // namespace empaque
