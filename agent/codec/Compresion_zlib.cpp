#include "agent/codec/Compresion_zlib.h"

#include <cryptopp/adler32.h>
#include <cryptopp/filters.h>
#include <cryptopp/simple.h>
#include <cryptopp/zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace {

constexpr int kDeflateLevel = 6;
constexpr int kLog2WindowSize = 15;
constexpr bool kDetectUncompressible = true;

// Thrown out of the filter chain by BoundedSink; never leaves this file.
struct OutputLimitPassed {};

// The end of a filter chain: appends what the filter hands over to the output
// it is aimed at, and stops the filter the moment the output would pass its
// limit.
class BoundedSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
 public:
  BoundedSink() = default;
  BoundedSink(std::string& out, size_t limit) : out_(&out), limit_(limit) {}

  void aim(std::string* out, size_t limit) {
    out_ = out;
    limit_ = limit;
  }

  size_t Put2(const CryptoPP::byte* in, size_t length, int, bool) override {
    if (!out_ || length > limit_ - out_->size()) throw OutputLimitPassed();
    out_->append(reinterpret_cast<const char*>(in), length);
    return 0;
  }

 private:
  std::string* out_ = nullptr;
  size_t limit_ = 0;
};

size_t output_capacity(int output_length, bool assign) {
  if (assign) return static_cast<size_t>(INT_MAX);
  return output_length > 0 ? static_cast<size_t>(output_length) : 0;
}

enum class Outcome { kDone, kLimitPassed, kFailed };

// Runs the whole input through `filter` (which owns a BoundedSink) and ends the
// message. Turns every exception into an outcome.
Outcome run_filter(CryptoPP::BufferedTransformation& filter, const char* input, int input_length) {
  try {
    filter.Put(reinterpret_cast<const CryptoPP::byte*>(input), static_cast<size_t>(input_length));
    filter.MessageEnd();
    return Outcome::kDone;
  } catch (const OutputLimitPassed&) {
    return Outcome::kLimitPassed;
  } catch (const CryptoPP::Exception&) {
    return Outcome::kFailed;
  } catch (const std::exception&) {  // bad_alloc, length_error
    return Outcome::kFailed;
  }
}

// The decompressor copies bytes found after the end of a stream to its output
// as if they were data. A whole stream ends in the Adler-32 of exactly its
// output, so the input's last four bytes must be the checksum of what came out.
bool ends_in_checksum_of(const std::string& out, const char* input, int input_length) {
  if (input_length < 4) return false;
  CryptoPP::Adler32 adler;
  adler.Update(reinterpret_cast<const CryptoPP::byte*>(out.data()), out.size());
  CryptoPP::byte sum[CryptoPP::Adler32::DIGESTSIZE];
  adler.Final(sum);
  return std::memcmp(sum, input + input_length - 4, sizeof sum) == 0;
}

}  // namespace

class Compresion_zlib::Sink : public BoundedSink {};

Compresion_zlib::Compresion_zlib() : Compresion_i('1', "ZLIB Compressor (RFC 1950)") {}

Compresion_zlib::~Compresion_zlib() = default;

int Compresion_zlib::comprimir(char*& output, int& output_length, const char* input, int input_length, bool assign) {
  std::string out;
  Outcome outcome = Outcome::kFailed;
  if (codec::valid_input(input, input_length)) {
    try {
      if (!deflater_) {
        auto deflater =
            std::make_unique<CryptoPP::ZlibCompressor>(nullptr, kDeflateLevel, kLog2WindowSize, kDetectUncompressible);
        auto sink = std::make_unique<Sink>();
        sink_ = sink.get();
        deflater->Detach(sink.release());  // the deflater owns it from here
        deflater_ = std::move(deflater);
      }
      sink_->aim(&out, output_capacity(output_length, assign));
      outcome = run_filter(*deflater_, input, input_length);
      sink_->aim(nullptr, 0);
    } catch (const std::exception&) {
      outcome = Outcome::kFailed;
    }
    if (outcome != Outcome::kDone) {
      // A stream cut short leaves the deflater in its middle: the next one
      // starts with a new deflater.
      deflater_.reset();
      sink_ = nullptr;
    }
  }
  if (outcome != Outcome::kDone ||
      codec::hand_over_result(out.data(), out.size(), output, output_length, assign) != 0) {
    std::fprintf(stderr, "Compresion_zlib::comprimir=>algun error\n");
    output_length = 0;
    return ERROR;
  }
  return OK;
}

int Compresion_zlib::descomprimir(char*& output, int& output_length, const char* input, int input_length, bool assign) {
  const size_t capacity = output_capacity(output_length, assign);
  const bool limit_binds = limit_value() <= capacity;
  std::string out;
  Outcome outcome = Outcome::kFailed;
  if (codec::valid_input(input, input_length)) {
    try {
      CryptoPP::ZlibDecompressor zlib(new BoundedSink(out, std::min(limit_value(), capacity)));
      outcome = run_filter(zlib, input, input_length);
    } catch (const std::exception&) {
      outcome = Outcome::kFailed;
    }
    if (outcome == Outcome::kDone && !ends_in_checksum_of(out, input, input_length)) {
      outcome = Outcome::kFailed;
    }
  }
  if (outcome == Outcome::kLimitPassed && limit_binds) {
    output_length = 0;
    return LIMITE_EXCEDIDO;
  }
  if (outcome != Outcome::kDone ||
      codec::hand_over_result(out.data(), out.size(), output, output_length, assign) != 0) {
    std::fprintf(stderr, "Compresion_zlib::descomprimir=>algun error\n");
    output_length = 0;
    return ERROR;
  }
  return OK;
}
