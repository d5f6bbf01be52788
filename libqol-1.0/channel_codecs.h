#pragma once
// What the output channel needs of a codec set: compress and encipher a
// message by code, and key a cipher. The channel owns one set, given when it
// is made; the agent's codec layer provides the pools that implement it. A
// channel without a set sends only code '0' (the bytes as they are).
// Thread-safety: one thread at a time, the channel owner's.
#include <memory>

namespace QOL {

class ChannelCodecs {
 public:
  virtual ~ChannelCodecs() = default;
  // Both return a new buffer holding the result and store its length in
  // `len`; null for an unknown code or a codec failure.
  virtual std::unique_ptr<char[]> comprimir(const char* data_bytes, int& len, char code) = 0;
  virtual std::unique_ptr<char[]> cifrar(const char* data_bytes, int& len, char code) = 0;
  // Keys the cipher of `code`; 0, or -1 for an unknown code or a bad key.
  virtual int set_cipher_key(const unsigned char* bytes, int len, char code) = 0;
};

}  // namespace QOL
