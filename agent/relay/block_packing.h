#pragma once
// Packing of whole records into agent blocks (compressed, optionally
// enciphered, 5-byte header) and unpacking of the agent blocks the host sends.
// Shared by the local reader (blocks towards the host), the local writers
// (blocks towards the client) and the host reader (the host's own blocks).
// Stateless functions; the caller owns the codec pools and uses them from its
// own thread only.
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

class Comprime;
class Cifra;
namespace QOL {
class qolLog;
}

class SessionState;

namespace empaque {

// The largest payload a block can carry: its length field counts the 5-byte
// header and holds at most 9999.
constexpr size_t kMaxPayload = 9994;

// One unit ready for the wire: an agent block, or a record that could not be
// packed and goes plain.
struct unidad {
  std::vector<unsigned char> bytes;
  bool es_bloque = false;
};

enum class resultado_empaque {
  ok,                // every record went out in `salida`, in order
  error_compresion,  // some records could not be compressed: they went plain
  error_cifrado,     // enciphering failed: `salida` is left empty
};

// Packs the whole records in [registros, registros + largo) into agent blocks
// of kind 0x01 (compressed with code '1') or, when `cifrar` is set, 0x02
// (compressed, then enciphered with code '3'; the cipher must hold its key).
// A block whose payload would exceed kMaxPayload is split at record
// boundaries; a record that does not fit a block alone goes plain. Units are
// appended to `salida` in the records' order.
// What a packer learned from its last blocks: the share of its size that a
// run of records keeps once compressed (and enciphered). With it, a long run
// is cut into blocks that will fit before anything is compressed, instead of
// being compressed whole and then again in halves. Kept by the caller from
// one call to the next; 0 means nothing learned yet.
struct PackingHint {
  double ratio = 0;
};

resultado_empaque empacar(const unsigned char* registros, size_t largo, bool cifrar, Comprime& comprime, Cifra& cifra,
                          std::vector<unidad>& salida, PackingHint* hint = nullptr);

enum class resultado_desempaque {
  ok,                   // `registros` holds the block's records
  latido,               // the payload was a heartbeat: nothing to deliver
  error_descifrado,     // "ERROR EN DESENCRIPCION"
  error_descompresion,  // "ERROR EN DESCOMPRESION"
  largo_excesivo,       // the records would exceed `maximo` bytes
};

// The two ways a block's payload is read. The writers to the client read
// every kind as Framed; the host reader reads the host's kind-0x03 blocks as
// Bare.
enum class PayloadLayout {
  // A deciphered text longer than 5 bytes starts with a 5-byte block header,
  // which is dropped; a 5-byte payload with 0x09 at byte 4 is a heartbeat.
  Framed,
  // The payload, once deciphered, is the compressed records and nothing else.
  Bare,
};

// Unpacks the agent block [bloque, bloque + largo) (header included, largo >=
// 5). With `descifrar` the payload is deciphered with code '3' first; then it
// is read by `layout` and decompressed with code '1', producing at most
// `maximo` bytes. `descifrado_largo`, when given, receives the deciphered
// length (before any header is dropped).
resultado_desempaque desempacar(const unsigned char* bloque, size_t largo, bool descifrar, size_t maximo,
                                Comprime& comprime, Cifra& cifra, std::vector<unsigned char>& registros,
                                size_t* descifrado_largo = nullptr, PayloadLayout layout = PayloadLayout::Framed);

// The pieces of `datos` that are not heartbeats standing at a record boundary,
// as (offset, length) pairs in order; adjacent records are joined into one
// piece. Bytes that do not cut into whole records are kept as they are.
std::vector<std::pair<size_t, size_t>> trozos_sin_latidos(const unsigned char* datos, size_t largo);

// Writes the 5-byte header of a block carrying `payload` bytes: "%4.4d" of
// payload + 5 in EBCDIC, then `tipo`.
void cabecera_bloque(size_t payload, unsigned char tipo, unsigned char cabecera[5]);

}  // namespace empaque

namespace empaque {

enum class resultado_clave {
  lista,         // the session key is loaded into cipher '3'
  sin_secretos,  // enciphering is asked but "ZURBEX.key" was not loaded
  sin_clave,     // the host's answer did not bring a key within the limit
  cancelada,     // `cancelada` said to stop waiting
};

// Loads the process's session key into `cifra`'s cipher '3', waiting for the
// host reader to derive it: at most `segundos`, checking `cancelada` every
// 100 ms and writing "comparacion %d" at `nivel_traza` once a second. A
// failure other than a cancellation writes its level-0 line with `nombre`:
// the session is to end. The key is never logged.
resultado_clave cargar_clave_sesion(Cifra& cifra, const SessionState& sesion, int segundos,
                                    const std::function<bool()>& cancelada, QOL::qolLog* log, const char* nombre,
                                    int nivel_traza);

}  // namespace empaque
