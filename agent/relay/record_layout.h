#pragma once
// Byte layout of every stream the agent reads or writes: the ZUR record, the
// agent block, the heartbeat record and the lead-in of a FIX-type message, with
// the rules that give their lengths. Pure functions over caller-owned bytes;
// any thread may call them.
#include <cstddef>

namespace record_layout {

constexpr int kHeaderSize = 5;  // 4-digit EBCDIC length field + kind byte
constexpr int kLengthFieldSize = 4;
constexpr int kKindOffset = 4;
constexpr int kMaxLengthValue = 9999;  // the largest value 4 digits carry
constexpr int kMaxRecordSize = kMaxLengthValue + 1;

// Kind byte values that mark an agent block; any other value is already the
// first content byte of a plain record.
constexpr unsigned char kBlockCompressed = 0x01;
constexpr unsigned char kBlockCiphered = 0x02;
constexpr unsigned char kBlockFromHost = 0x03;

// The heartbeat record: EBCDIC "0001" followed by a horizontal tab.
constexpr int kHeartbeatSize = 5;
constexpr unsigned char kHeartbeatKind = 0x09;
constexpr unsigned char kHeartbeat[kHeartbeatSize] = {0xF0, 0xF0, 0xF0, 0xF1, kHeartbeatKind};

// FIX-type messages: a 20-byte lead-in fixes the total length, which must lie
// within these limits.
constexpr int kFixLeadInSize = 20;
constexpr int kFixMinMessage = 20;
constexpr int kFixMaxMessage = 9993;
constexpr int kFixBodyLengthOffset = 10;

inline bool is_block_kind(unsigned char kind) {
  return kind == kBlockCompressed || kind == kBlockCiphered || kind == kBlockFromHost;
}

// Stream size from a length field's value and the kind byte: a block counts
// its header, a plain record's field counts one byte less than the record.
inline int size_from_field(int field, unsigned char kind) { return is_block_kind(kind) ? field : field + 1; }

// Value of a 4-byte length field: translated EBCDIC to ASCII; when that does
// not start with a digit, translated once more. Only leading decimal digits
// count (no sign, no blanks), so the value is always 0..9999.
int parse_length_field(const unsigned char* field);

// Leading decimal digits of at most `width` bytes; 0 when the first is not a digit.
int leading_digits(const unsigned char* text, int width);

// True when the 5 bytes at `bytes` are a heartbeat: a length field that reads
// 1 (as parse_length_field reads it) and the kind byte 0x09.
bool is_heartbeat(const unsigned char* bytes);

}  // namespace record_layout

// Stream length of the record or block that starts at `record` (5 bytes are
// read): L for a block (kind 0x01..0x03), L + 1 for a plain record, where L is
// the length field's value. The result is 1..10000 for a plain record and
// 0..9999 for a block; a block below 5 bytes cannot be cut (see RecordCutter).
int largo_registro(const unsigned char* record);

// Total length of a FIX-type message from its 20-byte lead-in, or -1 when the
// lead-in carries no usable length: an agent block (byte 4 = 0x01) gives the
// value of bytes 0..3; a FIX message gives B + D + 20 from its body length
// field "9=B" (D digits, at most 4, all of them digits). Range checks against
// the message limits are left to the caller, which logs them.
int fix_message_length(const unsigned char lead[record_layout::kFixLeadInSize]);
