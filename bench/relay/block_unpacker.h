#pragma once
// Opens the agent blocks a sink receives (kind 1: zlib; kind 2: AES-256-CBC
// over zlib) into the records they carry. The inflater is the system zlib, not
// the agent's codec, so a fault in the agent's packing cannot hide behind the
// same code on both ends. Owned and used by one thread.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/codec/Cifrado_Pool.h"

namespace relay_bench {

class BlockUnpacker {
 public:
  BlockUnpacker();
  ~BlockUnpacker();
  BlockUnpacker(const BlockUnpacker&) = delete;
  BlockUnpacker& operator=(const BlockUnpacker&) = delete;

  // The session key derived from the answer's date; false without secrets.
  bool set_session_key(const std::string& date);
  // Replaces `records` with the records of the block [block, block + size)
  // (header included). False, with `why`, when it cannot be opened.
  bool unpack(const unsigned char* block, size_t size, std::vector<unsigned char>& records, std::string& why);

 private:
  bool inflate_payload(const unsigned char* payload, size_t size, std::vector<unsigned char>& out, std::string& why);

  z_stream inflater_{};
  bool inflater_ready_ = false;
  Cifrado_Pool cipher_;
  bool keyed_ = false;
};

}  // namespace relay_bench
