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

namespace relay {
class SessionState;
}

namespace block_packing {

// The largest payload a block can carry: its length field counts the 5-byte
// header and holds at most 9999.
constexpr size_t kMaxPayload = 9994;

// One unit ready for the wire: an agent block, or a record that could not be
// packed and goes plain.
struct PackedUnit {
  std::vector<unsigned char> bytes;
  bool es_bloque = false;
};

enum class pack_result {
  ok,                 // every record went out in `output`, in order
  compression_error,  // some records could not be compressed: they went plain
  cipher_error,       // enciphering failed: `output` is left empty
};

// Packs the whole records in [registros, registros + largo) into agent blocks
// of kind 0x01 (compressed with code '1') or, when `cifrar` is set, 0x02
// (compressed, then enciphered with code '3'; the cipher must hold its key).
// A block whose payload would exceed kMaxPayload is split at record
// boundaries; a record that does not fit a block alone goes plain. Units are
// appended to `output` in the records' order.
// What a packer learned from its last blocks: the share of its size that a
// run of records keeps once compressed (and enciphered). With it, a long run
// is cut into blocks that will fit before anything is compressed, instead of
// being compressed whole and then again in halves. Kept by the caller from
// one call to the next; 0 means nothing learned yet.
struct PackingHint {
  double ratio = 0;
};

pack_result pack(const unsigned char* records, size_t largo, bool cifrar, Comprime& compressor, Cifra& cipher_pool,
                 std::vector<PackedUnit>& output, PackingHint* hint = nullptr);

enum class unpack_result {
  ok,                   // `records` holds the block's records
  heartbeat,            // the payload was a heartbeat: nothing to deliver
  decipher_error,       // "ERROR EN DESENCRIPCION"
  decompression_error,  // "ERROR EN DESCOMPRESION"
  excessive_length,     // the records would exceed `maximum` bytes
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
// `maximum` bytes. `deciphered_length`, when given, receives the deciphered
// length (before any header is dropped).
unpack_result unpack(const unsigned char* block, size_t largo, bool descifrar, size_t maximum, Comprime& compressor,
                     Cifra& cipher_pool, std::vector<unsigned char>& records, size_t* deciphered_length = nullptr,
                     PayloadLayout layout = PayloadLayout::Framed);

// The pieces of `data_bytes` that are not heartbeats standing at a record boundary,
// as (offset, length) pairs in order; adjacent records are joined into one
// piece. Bytes that do not cut into whole records are kept as they are.
std::vector<std::pair<size_t, size_t>> pieces_without_heartbeats(const unsigned char* data_bytes, size_t largo);

// Writes the 5-byte header of a block carrying `payload` bytes: "%4.4d" of
// payload + 5 in EBCDIC, then `type`.
void block_header(size_t payload, unsigned char type, unsigned char header[5]);

}  // namespace block_packing

namespace block_packing {

enum class key_result {
  list,             // the session key is loaded into cipher '3'
  without_secrets,  // enciphering is asked but "ZURBEX.key" was not loaded
  without_key,      // the host's answer did not bring a key within the limit
  cancelled,        // `cancelled` said to stop waiting
};

// Loads the process's session key into `cipher_pool`'s cipher '3', waiting for the
// host reader to derive it: at most `seconds_count`, checking `cancelled` every
// 100 ms and writing "comparacion %d" at `trace_level` once a second. A
// failure other than a cancellation writes its level-0 line with `nombre`:
// the session is to end. The key is never logged.
key_result load_session_key(Cifra& cipher_pool, const relay::SessionState& session, int seconds_count,
                            const std::function<bool()>& cancelled, QOL::qolLog* log, const char* nombre,
                            int trace_level);

}  // namespace block_packing
