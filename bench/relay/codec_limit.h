#pragma once
// The single-core limit of what the MCAS role does to every record: pack whole
// records into blocks, compress each block with zlib at level 6 and encipher it
// with AES-256-CBC. Measured on one thread, on the benchmark's own records, so
// that the MCAS rows can be read as a share of what one core can do at best.
#include <cstddef>

namespace relay_bench {

// Which code does the work: the system zlib with Crypto++'s AES (the best a
// packer could use), or the agent's own codec objects (Crypto++'s zlib and
// AES through Compresion_Pool and Cifrado_Pool).
enum class CodecSet { Reference, Agent };

struct CodecRate {
  double records_per_second = 0;
  double mb_per_second = 0;     // record bytes in, 10^6 per second
  double compressed_share = 0;  // enciphered bytes out / record bytes in
  bool fits = true;             // every block fitted the 9994-byte payload limit
};

// Packs `stream_bytes` worth of records of `record_size` bytes into blocks of at
// most `block_input` bytes of whole records and times compress + encipher.
CodecRate measure_codec(CodecSet set, size_t record_size, size_t stream_bytes, size_t block_input);

}  // namespace relay_bench
