#pragma once
// The records the client simulator sends and how it describes what it gets:
// plain ZUR records built from text (sent in EBCDIC), generated records of a
// given size, a readable form, and a running digest of a record stream.
#include <cstdint>
#include <string>

namespace clientsim {

using Bytes = std::string;

// A plain record whose contents are `text` in EBCDIC ("%4.4d" of its length
// minus one, then the text). The text's first character is the kind byte, so
// it must not be one of the block kinds or the heartbeat's tab.
Bytes make_record(const std::string& text);
// The first record of a session: the agent code at bytes 4..7, long enough
// (30 bytes) to be cut at once by the agent.
Bytes first_record(const std::string& agent);
// Record number `n` of `size` bytes: "G", the number, then a fixed filler.
Bytes generated_record(long n, int size);
// Contents (from byte 4) in ASCII, other bytes as '.'.
std::string readable(const Bytes& record);
// True for the host's answer to the presentation: EBCDIC "0007" at 27..30.
bool is_answer(const Bytes& record);

// FNV-1a over every byte of the records added, in order.
class Digest {
 public:
  void add(const Bytes& record);
  uint64_t value() const { return hash_; }
  long records() const { return records_; }
  long bytes() const { return bytes_; }
  std::string text() const;

 private:
  uint64_t hash_ = 14695981039346656037ull;
  long records_ = 0;
  long bytes_ = 0;
};

}  // namespace clientsim
