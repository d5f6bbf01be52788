/*
 * Times how fast the two codec sets pack one synthetic record stream. measure_codec fills one
 * buffer with consecutive records, then run hands slices of whole records to a codec's pack and
 * sums the enciphered sizes. Both codec classes keep their compressor and key state between calls,
 * so only per-block work lands inside the timed loop.
 */
#include "bench/relay/codec_limit.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <vector>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "bench/relay/workload.h"

namespace relay_bench {

namespace {

// The largest enciphered block that still counts as fitting; any larger block clears
// CodecRate::fits.
constexpr size_t kMaxPayload = 9994;
constexpr size_t kAesBlock = 16;

// Compresses and enciphers one block; returns the enciphered size.
class ReferenceCodec {
 public:
  ReferenceCodec() {
    deflateInit2(&deflater_, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    const unsigned char key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    const unsigned char iv[kAesBlock] = {};
    key_.Assign(key, sizeof key);
    std::copy(iv, iv + kAesBlock, iv_);
  }
  ~ReferenceCodec() { deflateEnd(&deflater_); }

  size_t pack(const unsigned char* data, size_t size) {
    // Room for the worst-case deflate output plus one whole AES block, so the padding written
    // below never runs past the buffer, even when it adds a full block.
    packed_.resize(deflateBound(&deflater_, static_cast<uLong>(size)) + kAesBlock);
    // Each block is compressed as its own zlib stream, with no history carried over from the
    // previous block.
    deflateReset(&deflater_);
    deflater_.next_in = const_cast<unsigned char*>(data);
    deflater_.avail_in = static_cast<uInt>(size);
    deflater_.next_out = packed_.data();
    deflater_.avail_out = static_cast<uInt>(packed_.size());
    deflate(&deflater_, Z_FINISH);
    const size_t compressed = packed_.size() - deflater_.avail_out;
    // PKCS #7 padding to a whole number of AES blocks, as the agent's cipher does.
    const size_t padded = (compressed / kAesBlock + 1) * kAesBlock;
    std::fill(packed_.begin() + static_cast<long>(compressed), packed_.begin() + static_cast<long>(padded),
              static_cast<unsigned char>(padded - compressed));
    ciphered_.resize(padded);
    // A fresh CBC encryptor for each block, so every block starts from the same IV.
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes(key_, key_.size(), iv_);
    aes.ProcessData(ciphered_.data(), packed_.data(), padded);
    return padded;
  }

 private:
  z_stream deflater_{};
  CryptoPP::SecByteBlock key_;
  unsigned char iv_[kAesBlock];
  std::vector<unsigned char> packed_;
  std::vector<unsigned char> ciphered_;
};

class AgentCodec {
 public:
  AgentCodec() {
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i + 1);
    aes_ = ciphers_.cipher_pool().find_codec('3');
    if (aes_) aes_->set_clave(key, sizeof key, 0);
  }
  // Returns the length left in len after compressing and enciphering, or 0 when either call yields
  // no buffer.
  size_t pack(const unsigned char* data, size_t size) {
    int len = static_cast<int>(size);
    std::unique_ptr<char[]> packed = compression_.compressor().comprimir(reinterpret_cast<const char*>(data), len, '1');
    if (!packed) return 0;
    std::unique_ptr<char[]> ciphered = ciphers_.cipher_pool().cifrar(packed.get(), len, '3');
    return ciphered ? static_cast<size_t>(len) : 0;
  }

 private:
  Compresion_Pool compression_;
  Cifrado_Pool ciphers_;
  Cifrado_i* aes_ = nullptr;
};

template <typename Codec>
CodecRate run(Codec& codec, const std::vector<unsigned char>& stream, size_t record_size, size_t block_input) {
  // A block holds as many whole records as fit in block_input, but never fewer than one. With 9000
  // bytes of input, 1000-byte records give 9000-byte blocks, while 12000-byte records give
  // one-record blocks of 12000 bytes.
  const size_t per_block = std::max<size_t>(1, block_input / record_size) * record_size;
  CodecRate rate;
  size_t out = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < stream.size(); at += per_block) {
    // The final block may be shorter when the stream does not divide evenly into blocks.
    const size_t n = std::min(per_block, stream.size() - at);
    const size_t packed = codec.pack(stream.data() + at, n);
    // A zero from pack is treated as a failure, not as an empty block.
    if (packed == 0 || packed > kMaxPayload) rate.fits = false;
    out += packed;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The rates count every record and byte in the stream over the whole time of the loop.
  rate.records_per_second = static_cast<double>(stream.size() / record_size) / seconds;
  rate.mb_per_second = static_cast<double>(stream.size()) / 1e6 / seconds;
  rate.compressed_share = static_cast<double>(out) / static_cast<double>(stream.size());
  return rate;
}

}  // namespace

CodecRate measure_codec(CodecSet set, size_t record_size, size_t stream_bytes, size_t block_input) {
  // At least one record, even when stream_bytes is smaller than record_size; the stream is then
  // one record long.
  const size_t records = std::max<size_t>(1, stream_bytes / record_size);
  std::vector<unsigned char> stream(records * record_size);
  RecordId id;
  id.session = 0xC0DEC;
  for (size_t i = 0; i < records; ++i) {
    id.seq = i;
    write_record(Framing::Zur, id, record_size, stream.data() + i * record_size);
  }
  if (set == CodecSet::Reference) {
    ReferenceCodec codec;
    return run(codec, stream, record_size, block_input);
  }
  AgentCodec codec;
  return run(codec, stream, record_size, block_input);
}

}  // namespace relay_bench
