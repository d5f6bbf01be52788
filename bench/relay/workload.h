#pragma once
// The records the relay benchmark pushes through every relay, and the check
// that proves a record arrived intact. Both ends build the same bytes from the
// same few numbers (session, phase, sequence, size), so the receiving end can
// compare every byte without keeping a copy of what was sent. Pure functions
// over caller-owned buffers; any thread may call them.
#include <cstddef>
#include <cstdint>
#include <string>

namespace relay_bench {

// Plain streams carry ZUR records (4-digit EBCDIC length, kind byte, data);
// FIX-type streams carry tag=value messages separated by SOH.
enum class Framing { Zur, Fix };

// What identifies one record of the benchmark. `echo` asks the sink to send
// the record straight back (round-trip measurement).
struct RecordId {
  uint32_t session = 0;
  uint32_t phase = 0;
  uint64_t seq = 0;
  bool echo = false;
};

constexpr size_t kMinZurRecord = 21;  // header, kind and identity, no filler
constexpr size_t kMaxZurRecord = 10000;
constexpr size_t kMinFixMessage = 67;  // fixed fields, no filler
constexpr size_t kMaxFixMessage = 9993;

size_t min_record_size(Framing framing);
size_t max_record_size(Framing framing);

// Writes the data record `id` of exactly `size` bytes at `out`. The size must
// lie within the framing's limits.
void write_record(Framing framing, const RecordId& id, size_t size, unsigned char* out);

// Checks a whole record of `size` bytes as cut from a stream: every byte must
// equal what write_record makes for the identity the record carries, which is
// returned in `id`. On a mismatch returns false and says why in `why`.
bool check_record(Framing framing, const unsigned char* record, size_t size, RecordId& id, std::string& why);

// Stream length of the frame that starts at `data` (`available` bytes there):
// 0 when more bytes are needed to know it, -1 when the bytes cannot start a
// frame of this framing. ZUR frames are records, blocks and heartbeats (see
// frame_kind); FIX frames are whole messages.
long frame_size(Framing framing, const unsigned char* data, size_t available);

enum class ZurFrame { Record, Heartbeat, Block };
// Kind of a whole ZUR frame whose size frame_size gave.
ZurFrame zur_frame_kind(const unsigned char* frame, size_t size);

// The first message of a session, which a relay may turn into its own
// presentation: a ZUR record whose bytes 4..7 carry the agent code "1234", or
// a FIX logon.
std::string hello_message(Framing framing);
bool is_hello(Framing framing, const unsigned char* frame, size_t size);
// The agent's presentation (message 0007): a record with EBCDIC "0007" at 27.
bool is_presentation(const unsigned char* frame, size_t size);
// What the sink answers to a hello or a presentation: for ZUR the central
// host's answer (date, session number, `cipher_flag` "S" or "N"), for FIX a
// logon from the host. The client waits for it before measuring.
std::string answer_message(Framing framing, const std::string& cipher_flag);
bool is_answer(Framing framing, const unsigned char* frame, size_t size);

// The shared filler text (deterministic, text-like, about as compressible as
// business messages); exposed for the codec limit measurement.
const unsigned char* filler_text();
constexpr size_t kFillerSize = size_t{4} << 20;

}  // namespace relay_bench
