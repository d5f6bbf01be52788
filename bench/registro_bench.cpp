// Cost of framing a full receive buffer: 512 KiB of small records (30 to 200
// bytes, with a heartbeat now and then), as one read of the local reader
// brings them. Reports bytes per second and records (items) per second, for
// the length rule alone and for the cutter.
#include <benchmark/benchmark.h>

#include <string>

#include "agent/relay/record_cutter.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/record_layout_testing.h"

namespace {

constexpr size_t kBufferSize = 0x80000;

struct Stream {
  std::string bytes;
  int records = 0;
};

const Stream& small_records() {
  static const Stream stream = [] {
    Stream s;
    unsigned lcg_state = 2024;
    while (true) {
      lcg_state = lcg_state * 1103515245u + 12345u;
      const int size = 30 + static_cast<int>((lcg_state >> 8) % 171);
      const std::string next = (s.records % 50 == 49) ? record_testing::heartbeat() : record_testing::plain(size);
      if (s.bytes.size() + next.size() > kBufferSize) break;
      s.bytes += next;
      ++s.records;
    }
    return s;
  }();
  return stream;
}

void BM_LengthRule(benchmark::State& state) {
  const Stream& stream = small_records();
  const unsigned char* data = record_testing::bytes(stream.bytes);
  for (auto _ : state) {
    // Walks the buffer record by record with the length rule only.
    size_t at = 0;
    while (at + record_layout::kHeaderSize <= stream.bytes.size()) {
      const unsigned char* here = data + at;
      at += record_layout::is_heartbeat(here) ? record_layout::kHeartbeatSize : largo_registro(here);
    }
    benchmark::DoNotOptimize(at);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.bytes.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * stream.records);
}
BENCHMARK(BM_LengthRule);

void BM_CutReceiveBuffer(benchmark::State& state) {
  const Stream& stream = small_records();
  const unsigned char* data = record_testing::bytes(stream.bytes);
  for (auto _ : state) {
    relay::RecordCutter cutter(data, stream.bytes.size(), record_layout::kHeaderSize);
    size_t units = 0;
    for (relay::CutUnit unit = cutter.next(); unit.is_unit(); unit = cutter.next()) ++units;
    if (units != static_cast<size_t>(stream.records)) state.SkipWithError("cutter lost records");
    benchmark::DoNotOptimize(units);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.bytes.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * stream.records);
}
BENCHMARK(BM_CutReceiveBuffer);

}  // namespace
