#pragma once
// The bytes the simulated central host writes and reads: plain records,
// heartbeats, the answer to the presentation and kind-3 blocks, plus readable
// descriptions of what arrives. Each connection uses its own Codec object.
#include <memory>
#include <string>
#include <vector>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"

namespace hostsim {

using Bytes = std::string;

// A plain record with `text` as contents, in EBCDIC: "%4.4d" of its length
// minus one, then the text (whose first character is the kind byte).
Bytes make_record(const std::string& text);
Bytes heartbeat();
// The answer to message 0007: `size` bytes, date at 10, "0007" at 27, the
// session number at 31 and the flag at 41 (left out when size is below 42).
Bytes make_answer(const std::string& date, const std::string& session, const std::string& flag, int size);
// Readable form of bytes in EBCDIC (non-printable bytes as '.').
std::string readable(const Bytes& ebcdic);
std::string to_hex(const Bytes& bytes);
bool from_hex(const std::string& hex, Bytes& out);
// Today's date as YYMMDD.
std::string today();

// Packs and unpacks agent blocks; enciphering needs the session key.
class Codec {
 public:
  Codec();
  void set_key(const std::string& date);  // derives the session key from the process secrets
  bool has_key() const { return key_set_; }
  // A kind-3 block of the records (each already a whole record); enciphered
  // when `cipher`. Empty when packing fails or does not fit 9999 bytes.
  Bytes make_kind3(const std::vector<Bytes>& records, bool cipher);
  // The records of a kind 1 or 2 block; false with `error` when it cannot be
  // unpacked.
  bool unpack(const Bytes& block, std::vector<Bytes>& records, std::string& error);

 private:
  Compresion_Pool compression_;
  Cifrado_Pool cipher_;
  bool key_set_ = false;
};

}  // namespace hostsim
