/*
 * Turns a received agent block into its records. The block starts with a 5-byte header whose last
 * byte picks the kind: kind 1 is a zlib stream, and kind 2 is an enciphered zlib stream. Kind 2 is
 * refused until set_session_key has keyed codec '3' of the owned Cifrado_Pool. Both kinds end in
 * inflate_payload, which reuses the one z_stream set up in the constructor by resetting it for
 * each block.
 */
#include "bench/relay/block_unpacker.h"

#include <memory>

#include "agent/host/host_session.h"

namespace relay_bench {

namespace {
// A block carries at most MMAX bytes of records (50000 by default); anything
// far beyond that is a broken block, not a reason to grow without bound.
constexpr size_t kMaxUnpacked = size_t{1} << 20;
constexpr size_t kHeader = 5;
}  // namespace

BlockUnpacker::BlockUnpacker() { inflater_ready_ = inflateInit(&inflater_) == Z_OK; }

BlockUnpacker::~BlockUnpacker() {
  if (inflater_ready_) inflateEnd(&inflater_);
}

bool BlockUnpacker::set_session_key(const std::string& date) {
  platform::SecretBytes<32> key;
  if (!host_session::derive_session_key(date, key)) return false;
  Cifrado_i* aes = cipher_.cipher_pool().find_codec('3');
  // keyed_ falls back to false when the codec is missing or refuses the key, but a failed
  // derivation returns early and leaves an earlier key in place.
  keyed_ = aes && aes->set_clave(key.data(), static_cast<int>(key.size()), 0) == 0;
  return keyed_;
}

bool BlockUnpacker::unpack(const unsigned char* block, size_t size, std::vector<unsigned char>& records,
                           std::string& why) {
  records.clear();
  // A block that is only the header, or shorter, has no payload to open.
  if (size <= kHeader) {
    why = "empty block";
    return false;
  }
  const unsigned char kind = block[4];
  if (kind == 0x01) return inflate_payload(block + kHeader, size - kHeader, records, why);
  if (kind != 0x02) {
    why = "block of kind " + std::to_string(kind) + " where none is expected";
    return false;
  }
  if (!keyed_) {
    why = "enciphered block on a session whose answer asked for none";
    return false;
  }
  // len goes in as the enciphered length and is read back afterwards as the length of the plain
  // bytes.
  int len = static_cast<int>(size - kHeader);
  std::unique_ptr<char[]> plain =
      cipher_.cipher_pool().descifrar(reinterpret_cast<const char*>(block + kHeader), len, '3');
  if (!plain || len <= 0) {
    why = "block does not decipher";
    return false;
  }
  return inflate_payload(reinterpret_cast<const unsigned char*>(plain.get()), static_cast<size_t>(len), records, why);
}

bool BlockUnpacker::inflate_payload(const unsigned char* payload, size_t size, std::vector<unsigned char>& out,
                                    std::string& why) {
  if (!inflater_ready_ || inflateReset(&inflater_) != Z_OK) {
    why = "zlib inflater unavailable";
    return false;
  }
  // The buffer starts at 64 KiB and doubles while the output keeps filling it: 64, 128, 256, 512,
  // 1024 KiB. A stream that needs more than 1 MiB fails.
  out.resize(64 * 1024);
  inflater_.next_in = const_cast<unsigned char*>(payload);
  inflater_.avail_in = static_cast<uInt>(size);
  size_t produced = 0;
  for (;;) {
    inflater_.next_out = out.data() + produced;
    inflater_.avail_out = static_cast<uInt>(out.size() - produced);
    const int r = inflate(&inflater_, Z_FINISH);
    produced = out.size() - inflater_.avail_out;
    if (r == Z_STREAM_END) break;
    if ((r == Z_BUF_ERROR || r == Z_OK) && inflater_.avail_out == 0 && out.size() < kMaxUnpacked) {
      out.resize(out.size() * 2);
      continue;
    }
    why = "block does not inflate (zlib " + std::to_string(r) + ")";
    return false;
  }
  // The stream must use every payload byte; any bytes left after its end make the block fail.
  if (inflater_.avail_in != 0) {
    why = "bytes after the end of the block's zlib stream";
    return false;
  }
  out.resize(produced);
  return true;
}

}  // namespace relay_bench
