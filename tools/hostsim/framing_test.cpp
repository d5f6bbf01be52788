// The host simulator's own framing: what it takes for a record, a block, a
// heartbeat, an incomplete frame and a broken block.
#include "tools/hostsim/framing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// EBCDIC digits of a 4-digit length field, then the rest as given.
std::string frame(const char* digits, const std::string& rest) {
  std::string out;
  // Adding the digit to 0xF0 gives its EBCDIC form, which frame_at reads as the length field.
  for (int i = 0; i < 4; ++i) out += static_cast<char>(0xF0 + (digits[i] - '0'));
  return out + rest;
}

// Each case checks only the first frame. A field of 5 with a non-block kind takes 6 bytes, and a
// block's field of 7 takes exactly 7. A Partial frame reports the size it still needs, and a
// header shorter than 5 bytes reports the bytes there are.
TEST(HostsimFraming, CutsTheFirstFrame) {
  struct Case {
    const char* what;
    std::string bytes;
    hostsim::FrameKind kind;
    size_t size;
  } cases[] = {
      {"plain record: one byte more than its field", frame("0005", "\xC1\xC2\xC3\xC4\xC5\xC6"),
       hostsim::FrameKind::Record, 6},
      {"block: the field counts the whole block", frame("0007", std::string("\x01xy", 3)), hostsim::FrameKind::Record,
       7},
      {"heartbeat", frame("0001", "\x09") + frame("0005", "\xC1\xC2\xC3\xC4\xC5\xC6"), hostsim::FrameKind::Heartbeat,
       5},
      {"record not whole yet", frame("0009", "\xC1\xC2"), hostsim::FrameKind::Partial, 10},
      {"header not whole yet", std::string("\xF0\xF0", 2), hostsim::FrameKind::Partial, 2},
      {"block shorter than its header", frame("0003", std::string("\x02zz", 3)), hostsim::FrameKind::Broken, 3},
      {"ASCII digits read as no length: a 1-byte record", std::string("0023A"), hostsim::FrameKind::Record, 1},
  };
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
    // Every case is cut at offset 0, so bytes after the first frame, like the record after the
    // heartbeat, are not looked at.
    const hostsim::Frame f = hostsim::frame_at(data, c.bytes.size(), 0);
    EXPECT_EQ(f.kind, c.kind) << c.what;
    EXPECT_EQ(f.size, c.size) << c.what;
  }
}

// Stepping with offset + size, the 5-byte record ends at 5 and the heartbeat at 10. The third
// frame needs field 9 + 1 = 10 bytes, with only 6 there.
TEST(HostsimFraming, FramesFollowEachOther) {
  const std::string stream = frame("0004", "\xC1") + frame("0001", "\x09") + frame("0009", "\xC6\xC7");
  const auto* data = reinterpret_cast<const unsigned char*>(stream.data());
  hostsim::Frame f = hostsim::frame_at(data, stream.size(), 0);
  ASSERT_EQ(f.kind, hostsim::FrameKind::Record);
  f = hostsim::frame_at(data, stream.size(), f.offset + f.size);
  ASSERT_EQ(f.kind, hostsim::FrameKind::Heartbeat);
  f = hostsim::frame_at(data, stream.size(), f.offset + f.size);
  EXPECT_EQ(f.kind, hostsim::FrameKind::Partial) << "the third record is not whole yet";
  EXPECT_EQ(f.offset, 10u);
  EXPECT_EQ(f.size, 10u);
}

}  // namespace
