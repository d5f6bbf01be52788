/*
 * Tests that write_record and check_record agree for both framings at several sizes, that
 * check_record and frame_size notice any changed byte, a cut or extended record and a broken FIX
 * lead-in, and that hello and answer messages are told apart. The parameterised tests build each
 * record through make and run the same checks at every Shape; the plain tests cover the rest.
 */
#include "bench/relay/workload.h"

#include <gtest/gtest.h>

#include <vector>

namespace relay_bench {
namespace {

// One parameter of the RecordCheck suite: the framing and the exact record length to write, which
// must lie within that framing's limits as write_record requires.
struct Shape {
  Framing framing;
  size_t size;
};

class RecordCheck : public ::testing::TestWithParam<Shape> {};

// Allocates exactly shape.size bytes and fills them with write_record, so the vector's size is the
// record's whole stream length.
std::vector<unsigned char> make(const Shape& shape, const RecordId& id) {
  std::vector<unsigned char> r(shape.size);
  write_record(shape.framing, id, shape.size, r.data());
  return r;
}

TEST_P(RecordCheck, AWrittenRecordChecksAndCarriesItsIdentity) {
  const Shape shape = GetParam();
  // Every field is nonzero and echo is set, so a field lost or swapped in the round trip shows as
  // a mismatch.
  const RecordId id{7, 3, 123456789, true};
  const std::vector<unsigned char> r = make(shape, id);
  RecordId got;
  std::string why;
  ASSERT_TRUE(check_record(shape.framing, r.data(), r.size(), got, why)) << why;
  EXPECT_EQ(got.session, id.session);
  EXPECT_EQ(got.phase, id.phase);
  EXPECT_EQ(got.seq, id.seq);
  EXPECT_EQ(got.echo, id.echo);
  EXPECT_EQ(frame_size(shape.framing, r.data(), r.size()), static_cast<long>(r.size()));
  // Three bytes are fewer than a ZUR record's 4-digit length, so frame_size must answer 0 (more
  // needed) rather than a size or -1.
  EXPECT_EQ(frame_size(shape.framing, r.data(), 3), 0) << "a few bytes do not tell the size yet";
}

// Whatever byte changes, the sink notices: the record fails its check, or it
// names another record, which the sink's order check refuses.
TEST_P(RecordCheck, NoByteChangesUnnoticed) {
  const Shape shape = GetParam();
  const RecordId id{7, 3, 42, false};
  const std::vector<unsigned char> good = make(shape, id);
  // Flips bit 0x04 of each byte in turn, one byte per fresh copy; the 21-byte minimum ZUR record
  // gives 21 trials.
  for (size_t i = 0; i < good.size(); ++i) {
    std::vector<unsigned char> bad = good;
    bad[i] ^= 0x04;
    RecordId got;
    std::string why;
    const bool passes = check_record(shape.framing, bad.data(), bad.size(), got, why);
    // A changed record that still passes must at least carry another identity; only a pass that
    // keeps session, phase and seq counts as unnoticed.
    const bool same_record = got.session == id.session && got.phase == id.phase && got.seq == id.seq;
    EXPECT_FALSE(passes && same_record) << "byte " << i << " of " << good.size();
  }
}

TEST_P(RecordCheck, ARecordCutShortOrTooLongFails) {
  const Shape shape = GetParam();
  const std::vector<unsigned char> r = make(shape, RecordId{1, 0, 5, false});
  RecordId got;
  std::string why;
  // The length handed in no longer matches what the record's own framing says, so the copy one
  // byte short and the copy one byte longer must both fail.
  EXPECT_FALSE(check_record(shape.framing, r.data(), r.size() - 1, got, why));
  std::vector<unsigned char> longer = r;
  longer.push_back(r.back());
  EXPECT_FALSE(check_record(shape.framing, longer.data(), longer.size(), got, why));
}

// Covers each framing's minimum (no filler) and sizes up to 8192; all stay below kMaxZurRecord and
// kMaxFixMessage.
INSTANTIATE_TEST_SUITE_P(Shapes, RecordCheck,
                         ::testing::Values(Shape{Framing::Zur, kMinZurRecord}, Shape{Framing::Zur, 100},
                                           Shape{Framing::Zur, 1024}, Shape{Framing::Fix, kMinFixMessage},
                                           Shape{Framing::Fix, 100}, Shape{Framing::Fix, 1024},
                                           Shape{Framing::Fix, 8192}));

TEST(RecordWorkload, ConsecutiveRecordsCarryDifferentText) {
  // Identical records would compress far better than real traffic and make
  // the packing rows look fast.
  const Shape shape{Framing::Zur, 100};
  const std::vector<unsigned char> a = make(shape, RecordId{1, 0, 0, false});
  const std::vector<unsigned char> b = make(shape, RecordId{1, 0, 1, false});
  // Offset 21 is kMinZurRecord, where the filler begins, so only the text after header, kind and
  // identity is compared.
  EXPECT_NE(std::vector<unsigned char>(a.begin() + 21, a.end()), std::vector<unsigned char>(b.begin() + 21, b.end()));
}

TEST(RecordWorkload, HelloAndAnswerAreRecognised) {
  for (Framing f : {Framing::Zur, Framing::Fix}) {
    const std::string hello = hello_message(f);
    // With "S" as the cipher flag; each message must pass its own check and be refused by the
    // other one.
    const std::string answer = answer_message(f, "S");
    const auto* h = reinterpret_cast<const unsigned char*>(hello.data());
    const auto* a = reinterpret_cast<const unsigned char*>(answer.data());
    EXPECT_TRUE(is_hello(f, h, hello.size()));
    EXPECT_FALSE(is_hello(f, a, answer.size()));
    EXPECT_TRUE(is_answer(f, a, answer.size()));
    EXPECT_FALSE(is_answer(f, h, hello.size()));
    EXPECT_EQ(frame_size(f, h, hello.size()), static_cast<long>(hello.size()));
  }
}

TEST(RecordWorkload, ABrokenFixLeadInIsRefused) {
  std::vector<unsigned char> m(100);
  write_record(Framing::Fix, RecordId{1, 0, 0, false}, m.size(), m.data());
  m[12] = 'x';  // the body length is no longer a number
  // -1 rather than 0: the bytes cannot start a FIX message, so waiting for more would never help.
  EXPECT_EQ(frame_size(Framing::Fix, m.data(), m.size()), -1);
}

}  // namespace
}  // namespace relay_bench
