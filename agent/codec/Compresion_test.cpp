/*
 * Unit tests for the codec layer: the null codec ('0'), the zlib codec ('1') and the Comprime
 * dispatcher, reached directly or through a Compresion_Pool. Inputs come from two generators,
 * record-like text that compresses well and noise that barely compresses. Zlib streams are checked
 * against zlib's own inflater, the RFC 1950 header rules and the Adler-32 trailer. Other tests fix
 * the failure contract (null result, length 0, ERROR and one stderr line), the exact edges of the
 * decompression limit, and that a decompression bomb is refused without the process holding its
 * expansion.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/codec/Compresion_Pool.h"
#include "agent/codec/Compresion_nula.h"
#include "agent/codec/Compresion_zlib.h"

namespace {

// Text and digits as the relayed records carry them, repeated with variation.
std::string mixed_records(size_t size) {
  std::string out;
  // Builds whole records until the text reaches `size`, with each field varying in its own cycle.
  // Step i=0 gives "0052ORDEN;CLIENTE=1000;PRECIO=12345;CANT=0\n".
  for (unsigned i = 0; out.size() < size; ++i) {
    out += "0052ORDEN;CLIENTE=" + std::to_string(1000 + i % 97) + ";PRECIO=" + std::to_string(12345 + i * 7) +
           ";CANT=" + std::to_string(i % 500) + "\n";
  }
  // Cuts the last record short, so the length is exactly `size` and the text may end mid-field.
  out.resize(size);
  return out;
}

std::string pseudo_random(size_t size) {
  std::string out(size, '\0');
  // Fixed seed, so every run and every call of the same size yields the same bytes and failures
  // can be repeated.
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each byte is the low byte of the shift-and-xor state. The result is close to noise, so
    // deflate has to fall back to stored blocks.
    c = static_cast<char>(x);
  }
  return out;
}

std::string zlib_stream(const std::string& plain) {
  // A private Comprime with only the zlib codec registered, so the stream never depends on a pool
  // or on an earlier call's kept deflater.
  Comprime compressor;
  Compresion_zlib zlib;
  compressor.registrar(&zlib);
  int len = static_cast<int>(plain.size());
  // len is in-out here: the input length goes in and the stream length comes out.
  std::unique_ptr<char[]> out = compressor.comprimir(plain.data(), len, '1');
  // A null result becomes an empty string, which the callers' size and content checks then reject.
  return out ? std::string(out.get(), len) : std::string();
}

// The reference inflater's view of a stream.
bool reference_inflate(const std::string& stream, size_t expected_size, std::string& plain) {
  // One byte of room beyond the expected size lets an over-long inflation show up as a content
  // mismatch instead of stopping exactly at the expected length.
  plain.assign(expected_size + 1, '\0');
  uLongf size = static_cast<uLongf>(plain.size());
  const int rc = uncompress(reinterpret_cast<Bytef*>(&plain[0]), &size, reinterpret_cast<const Bytef*>(stream.data()),
                            static_cast<uLong>(stream.size()));
  // uncompress replaced size with the number of bytes it actually wrote.
  plain.resize(size);
  return rc == Z_OK;
}

uint32_t big_endian32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  // The zlib trailer stores Adler-32 most significant byte first.
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST(NullCompression, GivesAnExactCopyBothWays) {
  Compresion_Pool pool;
  // Covers empty, one-byte and 70000-byte inputs in both directions. Even an empty input must give
  // a non-null buffer.
  for (const std::string& input : {std::string(), std::string("A"), pseudo_random(70000)}) {
    for (bool decompress : {false, true}) {
      int len = static_cast<int>(input.size());
      std::unique_ptr<char[]> out = decompress ? pool.compressor().descomprimir(input.data(), len, '0')
                                               : pool.compressor().comprimir(input.data(), len, '0');
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(std::string(out.get(), len), input);
    }
  }
}

TEST(NullCompression, InPlaceOnlySetsTheLengthAndCallerBufferMustFit) {
  Compresion_nula null_one;
  char data[8] = "ABCDEFG";
  char* out = data;
  int len_out = sizeof data;
  // In place (output already points at the input, assign clear): OK, the pointer is untouched and
  // only the length changes from 8 to 5.
  EXPECT_EQ(null_one.comprimir(out, len_out, data, 5, false), Compresion_i::OK);
  EXPECT_EQ(out, data);
  EXPECT_EQ(len_out, 5);

  char small[4];
  out = small;
  len_out = sizeof small;
  // Five bytes into a caller buffer of four fail with ERROR and reset the length to 0.
  EXPECT_EQ(null_one.comprimir(out, len_out, data, 5, false), Compresion_i::ERROR);
  EXPECT_EQ(len_out, 0);
}

TEST(ZlibCompression, OutputIsAStandardZlibStreamOfTheInput) {
  const std::vector<std::string> inputs = {std::string(), "hola", mixed_records(50000), pseudo_random(20000)};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.size());
    const std::string stream = zlib_stream(input);
    // The smallest possible stream is 2 header bytes plus the 4-byte Adler-32 trailer.
    ASSERT_GE(stream.size(), 6u);
    const auto cmf = static_cast<unsigned char>(stream[0]);
    const auto flg = static_cast<unsigned char>(stream[1]);
    // CMF 0x78 is compression method 8 with CINFO 7, that is a window of 2^(7+8) = 2^15 bytes.
    EXPECT_EQ(cmf, 0x78) << "deflate with a 2^15-byte window";
    EXPECT_EQ((cmf * 256 + flg) % 31, 0) << "header check bits";
    EXPECT_EQ(flg & 0x20, 0) << "no preset dictionary";

    // adler32(0, nullptr, 0) gives zlib's starting value, so the empty input's expected checksum
    // is correct too.
    const uLong adler =
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size()));
    EXPECT_EQ(big_endian32(stream, stream.size() - 4), adler);

    std::string restored;
    ASSERT_TRUE(reference_inflate(stream, input.size(), restored));
    EXPECT_EQ(restored, input);
  }
}

// One codec compresses block after block: each stream is exactly what a new
// codec gives for that input, also after a call that failed half-way.
TEST(ZlibCompression, AKeptDeflaterGivesEveryStreamAsANewOneWould) {
  Compresion_zlib kept;
  const struct Step {
    std::string input;
    int room;  // output room of a caller's buffer; 0: the codec allocates
  } steps[] = {
      {mixed_records(16000), 0}, {pseudo_random(3000), 0}, {"hola", 0},
      {mixed_records(50000), 0}, {std::string(), 0},       {mixed_records(20000), 10},
      {mixed_records(16000), 0}, {pseudo_random(100), 0},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    // For room 0 the vector is empty and out stays null. The codec then allocates, because assign
    // is step.room == 0.
    std::vector<char> buffer(static_cast<size_t>(step.room));
    char* out = step.room > 0 ? buffer.data() : nullptr;
    int len = step.room;
    // The failing step prints an error line; capturing stderr keeps it out of the test output.
    testing::internal::CaptureStderr();
    const int rc = kept.comprimir(out, len, step.input.data(), static_cast<int>(step.input.size()), step.room == 0);
    testing::internal::GetCapturedStderr();
    if (step.room > 0) {
      // The step with 10 bytes of room fails mid-stream. The step after it then shows that the
      // next stream still equals a fresh deflater's output.
      EXPECT_EQ(rc, Compresion_i::ERROR) << "the stream does not fit the caller's buffer";
      continue;
    }
    ASSERT_EQ(rc, Compresion_i::OK);
    const std::string stream(out, static_cast<size_t>(len));
    // The codec allocated this buffer with new[] when assign was set, so the caller frees it.
    delete[] out;
    EXPECT_EQ(stream, zlib_stream(step.input)) << "byte for byte what a new deflater gives";
    std::string restored;
    ASSERT_TRUE(reference_inflate(stream, step.input.size(), restored));
    EXPECT_EQ(restored, step.input);
  }
}

TEST(ZlibCompression, TextShrinksAndNoiseStaysNearItsSize) {
  const std::string text = mixed_records(50000);
  const std::string noise = pseudo_random(50000);
  // The repeated field names and digits compress better than 4:1.
  EXPECT_LT(zlib_stream(text).size(), text.size() / 4);
  // Stored blocks: a few bytes per block plus header and trailer.
  EXPECT_LE(zlib_stream(noise).size(), noise.size() + 64);
}

TEST(ZlibCompression, RoundTripAndReferenceStreamsInflate) {
  Compresion_Pool pool;
  const std::string input = mixed_records(30000);
  // A stream from the reference deflater at another level inflates too.
  std::string reference(compressBound(static_cast<uLong>(input.size())), '\0');
  uLongf size = static_cast<uLongf>(reference.size());
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&reference[0]), &size, reinterpret_cast<const Bytef*>(input.data()),
                      static_cast<uLong>(input.size()), 9),
            Z_OK);
  reference.resize(size);
  for (const std::string& stream : {zlib_stream(input), reference}) {
    int len = static_cast<int>(stream.size());
    // Set to 99 so that a descomprimir call which never writes rc cannot pass as OK.
    int rc = 99;
    std::unique_ptr<char[]> out = pool.compressor().descomprimir(stream.data(), len, '1', &rc);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(rc, Compresion_i::OK);
    EXPECT_EQ(std::string(out.get(), len), input);
  }
}

TEST(ZlibCompression, DamagedStreamsGiveNullLengthZeroAndTheErrorLine) {
  const std::string good = zlib_stream(mixed_records(2000));
  std::string bad_adler = good;
  // Flipping the lowest bit of the last byte breaks only the Adler-32 trailer.
  bad_adler.back() = static_cast<char>(bad_adler.back() ^ 1);
  std::string bad_body = good;
  // XOR 0x55 in the middle byte damages the deflate data itself.
  bad_body[good.size() / 2] = static_cast<char>(bad_body[good.size() / 2] ^ 0x55);
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"not zlib", "esto no es un flujo zlib"},
      {"empty", ""},
      {"one byte", "x"},
      {"truncated", good.substr(0, good.size() - 5)},
      {"wrong checksum", bad_adler},
      {"damaged body", bad_body},
      {"trailing bytes", good + "XYZ"},
      {"one trailing byte", good + "X"},
      {"two streams", good + good},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pool per case, so one failure cannot leave state behind for the next case.
    Compresion_Pool pool;
    int len = static_cast<int>(c.input.size());
    int rc = 0;
    testing::internal::CaptureStderr();
    std::unique_ptr<char[]> out = pool.compressor().descomprimir(c.input.data(), len, '1', &rc);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(rc, Compresion_i::ERROR);
    // The exact line, newline included, so any extra output also fails the test.
    EXPECT_EQ(err, "Compresion_zlib::descomprimir=>algun error\n");
  }
}

TEST(ZlibCompression, CallerBufferTooSmallIsAnErrorNotTheLimit) {
  Compresion_zlib zlib;
  const std::string input = mixed_records(4000);
  const std::string stream = zlib_stream(input);
  // The caller buffer is one byte short of the inflated size. The result must be ERROR, not
  // LIMITE_EXCEDIDO, because the caller's capacity binds here and not the limit.
  std::vector<char> buffer(input.size() - 1);
  char* out = buffer.data();
  int len_out = static_cast<int>(buffer.size());
  testing::internal::CaptureStderr();
  EXPECT_EQ(zlib.descomprimir(out, len_out, stream.data(), static_cast<int>(stream.size()), false),
            Compresion_i::ERROR);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(len_out, 0);

  // An exact-size buffer succeeds, so capacity equal to the output length is enough.
  buffer.resize(input.size());
  out = buffer.data();
  len_out = static_cast<int>(buffer.size());
  ASSERT_EQ(zlib.descomprimir(out, len_out, stream.data(), static_cast<int>(stream.size()), false), Compresion_i::OK);
  EXPECT_EQ(std::string(buffer.data(), len_out), input);
}

TEST(Comprime, UnknownCodeGivesNullAndKeepsTheLength) {
  Compresion_Pool pool;
  const char data[] = "abc";
  int len = 3;
  int rc = 0;
  // An unknown code returns null and leaves len at 3, unlike codec failures, which set it to 0.
  EXPECT_EQ(pool.compressor().comprimir(data, len, '9'), nullptr);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(pool.compressor().descomprimir(data, len, '9', &rc), nullptr);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(rc, Compresion_i::ERROR);
}

TEST(Comprime, PoolHasZlibAndNullAndRefusesADuplicateCode) {
  Compresion_Pool pool;
  ASSERT_NE(pool.compressor().find_codec('1'), nullptr);
  ASSERT_NE(pool.compressor().find_codec('0'), nullptr);
  EXPECT_EQ(pool.compressor().find_codec('1')->nombre(), "ZLIB Compressor (RFC 1950)");
  EXPECT_EQ(pool.compressor().find_codec('0')->nombre(), "Compresion NULA");
  Compresion_nula another;
  Compresion_i* before = pool.compressor().find_codec('0');
  EXPECT_EQ(pool.compressor().registrar(&another), -1);
  EXPECT_EQ(pool.compressor().find_codec('0'), before);
  EXPECT_EQ(pool.compressor().registrar(nullptr), -1);
}

TEST(DecompressionLimit, OutputUpToTheLimitPassesOneByteMoreIsRefused) {
  const std::string input = mixed_records(50000);
  const std::string stream = zlib_stream(input);
  const struct {
    size_t limit;
    int expected;
  } cases[] = {
      {input.size(), Compresion_i::OK},
      {input.size() - 1, Compresion_i::LIMITE_EXCEDIDO},
      {0, Compresion_i::LIMITE_EXCEDIDO},
  };
  for (const auto& c : cases) {
    for (char code : {'1', '0'}) {
      SCOPED_TRACE(std::string(1, code) + " limit " + std::to_string(c.limit));
      Compresion_Pool pool;
      pool.compressor().set_limit(c.limit);
      const std::string& source = code == '1' ? stream : input;
      int len = static_cast<int>(source.size());
      int rc = 99;
      std::unique_ptr<char[]> out = pool.compressor().descomprimir(source.data(), len, code, &rc);
      EXPECT_EQ(rc, c.expected);
      EXPECT_EQ(out != nullptr, c.expected == Compresion_i::OK);
      // On refusal the result is null and the length 0. On success the length is the inflated
      // size.
      EXPECT_EQ(len, c.expected == Compresion_i::OK ? static_cast<int>(input.size()) : 0);
    }
  }
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is the peak resident size in KiB. It only grows, so a difference of two
  // readings shows any new peak.
  return usage.ru_maxrss;
}

// 100 MiB of zeros deflated by the reference deflater, a chunk at a time so
// that building the bomb never holds the expansion either.
std::string zero_bomb(size_t expanded) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  const std::vector<unsigned char> zeros(1 << 20, 0);
  std::string out;
  std::vector<unsigned char> chunk(1 << 16);
  // 100 MiB is exactly 100 chunks of 1 MiB. Z_FINISH goes with the last chunk only.
  for (size_t done = 0; done < expanded; done += zeros.size()) {
    z.next_in = const_cast<unsigned char*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    const int flush = done + zeros.size() >= expanded ? Z_FINISH : Z_NO_FLUSH;
    // Drains deflate in 64 KiB pieces until a call leaves room spare, meaning it has taken all
    // pending input.
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

TEST(DecompressionLimit, BombIsRefusedWithoutHoldingItsExpansion) {
  constexpr size_t kExpanded = 100u << 20;
  constexpr size_t kLimit = 50000;
  const std::string bomb = zero_bomb(kExpanded);
  // The bomb must be under 1/500 of its expansion, about 209715 bytes for 100 MiB, so a small
  // input really does stand for a huge output.
  ASSERT_LT(bomb.size(), kExpanded / 500);

  // Read before the pool exists, so the pool's own allocations count towards the rise.
  const long rss_before = peak_rss_kib();
  Compresion_Pool pool;
  pool.compressor().set_limit(kLimit);
  int len = static_cast<int>(bomb.size());
  int rc = 0;
  std::unique_ptr<char[]> out = pool.compressor().descomprimir(bomb.data(), len, '1', &rc);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(rc, Compresion_i::LIMITE_EXCEDIDO);
  // Holding the expansion would raise the peak by 100 MiB.
  EXPECT_LT(peak_rss_kib() - rss_before, 16 * 1024);
}

}  // namespace
