/*
 * Writes and checks the benchmark's records in two framings. Every record carries a RecordId
 * (session, phase, sequence, echo flag) and a slice of one filler text built once from a fixed
 * seed. filler_offset picks the slice from the id and length, so write_record at the client and
 * check_record at the sink derive the same bytes without sharing anything. A Zur record holds an
 * EBCDIC length field, a kind byte, little-endian id fields and the filler; a FIX message holds
 * the id as hex in tag 34 and the filler in tag 58, with a checksum. frame_size splits a stream
 * into frames, and the hello, presentation and answer helpers cover the session's first exchange.
 */
#include "bench/relay/workload.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/hostsim/framing.h"
#include "tools/hostsim/wire.h"

namespace relay_bench {

namespace {

constexpr unsigned char kEbcdicZero = 0xF0;
constexpr unsigned char kKindData = 0xC4;  // EBCDIC 'D'
constexpr unsigned char kKindEcho = 0xC5;  // EBCDIC 'E'
// Zur layout: four length digits, the kind byte at 4, then session (4 bytes), phase (4) and seq
// (8) from offset 5, with the filler from 21.
constexpr size_t kZurIdOffset = 5;
constexpr size_t kZurFillerOffset = 21;
constexpr char kSoh = '\x01';
constexpr char kFixBegin[] = "8=FIX.4.4\x01";
constexpr size_t kFixBeginSize = sizeof kFixBegin - 1;
// The begin string, "9=", up to four length digits and SOH take 17 bytes at most; fix_frame_size
// waits for 20 before reading the length.
constexpr size_t kFixLeadIn = 20;
constexpr size_t kFixFixedBody = 45;  // "35=D|34=<32 hex>|58=" and the closing SOH
constexpr size_t kFixIdDigits = 32;
constexpr char kAgentCode[] = "1234";
constexpr char kSessionNumber[] = "0000000042";

// xorshift64*: a fixed sequence, the same in every run and at both ends.
class Random {
 public:
  // The state must not be zero, since shifts and xors keep a zero state at zero; the seed used
  // here is a fixed nonzero value.
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }

 private:
  uint64_t state_;
};

// Text like the members' order traffic: messages of tag=value fields
// separated by '|' (no SOH, so that the text may sit inside a FIX field),
// with the values drawn at random from realistic sets. zlib level 6 packs it
// to about a third of its size.
class MessageText {
 public:
  explicit MessageText(std::vector<unsigned char>& out) : out_(out), random_(0x5EEDF00DCAFEULL) {}

  void message() {
    static const char* const kTypes[] = {"D", "D", "D", "F", "G", "8", "8", "0"};
    static const char* const kSymbols[] = {"GGAL", "YPFD", "PAMP",  "BMA",  "TXAR", "ALUA",  "CEPU",  "COME",
                                           "CRES", "EDN",  "LOMA",  "MIRG", "SUPV", "TECO2", "TGNO4", "TGSU2",
                                           "AL30", "GD30", "AL35",  "GD35", "AE38", "GD41",  "TX26",  "T2X5",
                                           "DICP", "PARP", "S31O5", "DLR",  "ORO",  "RFX20", "SOJ",   "TRI"};
    static const char* const kWords[] = {
        "limit", "market", "order",  "filled",  "partially", "cancel", "replace",  "rejected", "price",      "out",
        "of",    "band",   "new",    "session", "trader",    "desk",   "client",   "account",  "settlement", "T+1",
        "T+2",   "cash",   "margin", "call",    "guarantee", "fund",   "clearing", "member"};
    // Each call appends one message to out_ and advances the shared generator, so the text is the
    // same in every run.
    field("35", pick(kTypes));
    field("49", "MEMBER" + digits(2, 50));
    field("56", "CENTRAL");
    field("34", digits(1 + random_.next() % 7, 0));
    field("52", "20261216-" + digits(2, 24) + ":" + digits(2, 60) + ":" + digits(2, 60) + "." + digits(3, 0));
    field("11", "ORD" + digits(10, 0));
    field("1", "ACC" + digits(6, 1000));
    field("55", pick(kSymbols));
    field("54", random_.next() % 2 ? "1" : "2");
    field("38", digits(1 + random_.next() % 6, 0));
    field("40", random_.next() % 3 ? "2" : "1");
    field("44", digits(1 + random_.next() % 4, 0) + "." + digits(2, 0));
    field("59", random_.next() % 4 ? "0" : "1");
    if (random_.next() % 3 == 0) {
      std::string text;
      for (uint64_t n = 2 + random_.next() % 5; n > 0; --n) text += std::string(pick(kWords)) + (n > 1 ? " " : "");
      field("58", text);
    }
    field("60", "20261216-" + digits(2, 24) + ":" + digits(2, 60) + ":" + digits(2, 60));
    field("10", digits(3, 256));
  }

 private:
  template <size_t N>
  const char* pick(const char* const (&list)[N]) {
    // The list's own length is used as N, so repeated entries such as "D" weigh the draw.
    return list[random_.next() % N];
  }
  // `width` decimal digits; below `bound` when it is not 0.
  std::string digits(uint64_t width, uint64_t bound) {
    uint64_t v = random_.next();
    if (bound) v %= bound;
    std::string d(width, '0');
    // Keeps the lowest `width` digits, zero-padded: digits(2, 24) gives "00" to "23", and with
    // bound 0 the draw's last digits.
    for (size_t i = width; i > 0; --i, v /= 10) d[i - 1] = static_cast<char>('0' + v % 10);
    return d;
  }
  void field(const char* tag, const std::string& value) {
    // Appends tag=value followed by '|'.
    out_.insert(out_.end(), tag, tag + std::strlen(tag));
    out_.push_back('=');
    out_.insert(out_.end(), value.begin(), value.end());
    out_.push_back('|');
  }

  std::vector<unsigned char>& out_;
  Random random_;
};

struct Filler {
  std::vector<unsigned char> text;
  std::vector<unsigned char> prefix_sum;  // byte sums mod 256 of text[0..i)

  Filler() {
    // Messages are appended until the text reaches kFillerSize and then cut there, so the last
    // message may end mid-field.
    text.reserve(kFillerSize + 1024);
    MessageText messages(text);
    while (text.size() < kFillerSize) messages.message();
    text.resize(kFillerSize);
    prefix_sum.resize(kFillerSize + 1);
    unsigned char sum = 0;
    for (size_t i = 0; i < kFillerSize; ++i) {
      // prefix_sum[i] is the byte sum of text[0..i) mod 256, so any slice's sum comes from two
      // lookups.
      prefix_sum[i] = sum;
      sum = static_cast<unsigned char>(sum + text[i]);
    }
    prefix_sum[kFillerSize] = sum;
  }
};

const Filler& filler() {
  // Built on first use by whichever thread asks first; both the writer and the sink threads read
  // the same instance.
  static const Filler instance;
  return instance;
}

// Where a record's filler starts: each session and phase starts somewhere of
// its own and its records then take the text in turn, so that consecutive
// records carry different text (as much redundancy as the text itself) and
// both ends walk the text in order, at memory speed.
size_t filler_offset(const RecordId& id, size_t length) {
  uint64_t x = ((uint64_t{id.session} << 32) | id.phase) * 0xC2B2AE3D27D4EB4FULL;
  x ^= x >> 29;
  // The range leaves kMaxZurRecord bytes at the end, so a slice of up to that length stays inside
  // the text. Each seq advances by `length`, so seq 1 starts where seq 0's slice ended, wrapping
  // around.
  return static_cast<size_t>((x + id.seq * length) % (kFillerSize - kMaxZurRecord));
}

void put_le(unsigned char* out, uint64_t value, int bytes) {
  // Low byte first: 0x0102 over 4 bytes writes 02 01 00 00.
  for (int i = 0; i < bytes; ++i, value >>= 8) out[i] = static_cast<unsigned char>(value & 0xFF);
}

uint64_t get_le(const unsigned char* in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

void put_ebcdic_digits(unsigned char* out, size_t value) {
  // Writes the last four decimal digits as EBCDIC (0xF0 + digit); size 100 stores 99 as F0 F0 F9
  // F9.
  for (int i = 3; i >= 0; --i, value /= 10) out[i] = static_cast<unsigned char>(kEbcdicZero + value % 10);
}

size_t digit_count(size_t value) {
  size_t d = 1;
  for (; value >= 10; value /= 10) ++d;
  return d;
}

// Body length B of a FIX message of `total` bytes: total = B + digits(B) + 20.
size_t fix_body_length(size_t total) {
  // Tries 1 to 4 length digits. Example: total 100 gives 79 at d=1, which has two digits, then 78
  // at d=2, which fits (78 + 2 + 20). No length fits for 122, since 100, 99 and 98 all have the
  // wrong digit count, and then the function returns 0.
  for (size_t d = 1; d <= 4; ++d) {
    if (total < 20 + d) break;
    const size_t b = total - 20 - d;
    if (digit_count(b) == d) return b;
  }
  return 0;
}

void put_hex(unsigned char* out, uint64_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  // Uppercase digits only; get_hex accepts exactly these.
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = static_cast<unsigned char>(kHex[value & 15]);
}

bool get_hex(const unsigned char* in, int digits, uint64_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const unsigned char c = in[i];
    unsigned v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return false;
    value = (value << 4) | v;
  }
  return true;
}

// A FIX message around `body` (its fields, each ending in SOH): begin string,
// body length, body and checksum.
std::string fix_message(const std::string& body) {
  // Used for the FIX hello and answer; the checksum covers every byte before "10=", mod 256 in
  // three digits.
  std::string m = kFixBegin;
  m += "9=" + std::to_string(body.size()) + kSoh + body;
  unsigned sum = 0;
  for (unsigned char c : m) sum += c;
  char trailer[16];
  std::snprintf(trailer, sizeof trailer, "10=%03u%c", sum % 256, kSoh);
  return m + trailer;
}

void write_fix(const RecordId& id, size_t size, unsigned char* out) {
  const Filler& f = filler();
  const size_t body = fix_body_length(size);
  const size_t digits = digit_count(body);
  // Fill is whatever the body holds beyond its fixed fields.
  const size_t fill = body - kFixFixedBody;
  unsigned char* p = out;
  std::memcpy(p, kFixBegin, kFixBeginSize);
  p += kFixBeginSize;
  *p++ = '9';
  *p++ = '=';
  for (size_t i = digits, v = body; i > 0; --i, v /= 10) p[i - 1] = static_cast<unsigned char>('0' + v % 10);
  p += digits;
  *p++ = kSoh;
  std::memcpy(p,
              id.echo ? "35=E\x01"
                        "34="
                      : "35=D\x01"
                        "34=",
              8);
  p += 8;
  put_hex(p, id.session, 8);
  put_hex(p + 8, id.phase, 8);
  put_hex(p + 16, id.seq, 16);
  p += kFixIdDigits;
  std::memcpy(p,
              "\x01"
              "58=",
              4);
  p += 4;
  const size_t at = filler_offset(id, fill);
  std::memcpy(p, f.text.data() + at, fill);
  p += fill;
  *p++ = kSoh;
  unsigned sum = 0;
  // Sums the bytes before the filler directly, adds the filler's sum from the prefix table without
  // walking it, then adds the closing SOH.
  for (const unsigned char* q = out; q < p - fill - 1; ++q) sum += *q;
  sum += static_cast<unsigned char>(f.prefix_sum[at + fill] - f.prefix_sum[at]);
  sum += kSoh;
  char trailer[8];
  std::snprintf(trailer, sizeof trailer, "10=%03u", sum % 256);
  // snprintf writes six characters and a NUL; only the six are copied, and SOH takes the NUL's
  // place.
  std::memcpy(p, trailer, 6);
  p[6] = kSoh;
}

void write_zur(const RecordId& id, size_t size, unsigned char* out) {
  put_ebcdic_digits(out, size - 1);
  out[4] = id.echo ? kKindEcho : kKindData;
  put_le(out + kZurIdOffset, id.session, 4);
  put_le(out + kZurIdOffset + 4, id.phase, 4);
  put_le(out + kZurIdOffset + 8, id.seq, 8);
  const size_t fill = size - kZurFillerOffset;
  std::memcpy(out + kZurFillerOffset, filler().text.data() + filler_offset(id, fill), fill);
}

bool check_zur(const unsigned char* r, size_t size, RecordId& id, std::string& why) {
  if (size < kMinZurRecord || size > kMaxZurRecord) {
    why = "record of " + std::to_string(size) + " bytes";
    return false;
  }
  size_t field = 0;
  // The length field holds the record size minus one.
  for (int i = 0; i < 4; ++i) field = field * 10 + static_cast<size_t>(r[i] - kEbcdicZero);
  if (field + 1 != size) {
    why = "length field does not match the record";
    return false;
  }
  if (r[4] != kKindData && r[4] != kKindEcho) {
    why = "unexpected kind byte";
    return false;
  }
  id.echo = r[4] == kKindEcho;
  id.session = static_cast<uint32_t>(get_le(r + kZurIdOffset, 4));
  id.phase = static_cast<uint32_t>(get_le(r + kZurIdOffset + 4, 4));
  id.seq = get_le(r + kZurIdOffset + 8, 8);
  const size_t fill = size - kZurFillerOffset;
  // The whole filler is compared with the slice that the record's own id selects, so a changed id
  // byte also shows as changed data.
  if (std::memcmp(r + kZurFillerOffset, filler().text.data() + filler_offset(id, fill), fill) != 0) {
    why = "data bytes changed";
    return false;
  }
  return true;
}

bool check_fix(const unsigned char* m, size_t size, RecordId& id, std::string& why) {
  if (size < kMinFixMessage || size > kMaxFixMessage) {
    why = "message of " + std::to_string(size) + " bytes";
    return false;
  }
  const size_t body = fix_body_length(size);
  // Skips the begin string, "9=", the length digits and SOH to reach the body; the D or E sits at
  // at+3 and the hex id starts at at+8.
  const size_t at = kFixBeginSize + 3 + digit_count(body);
  uint64_t session = 0, phase = 0;
  if (body < kFixFixedBody || std::memcmp(m + at, "35=", 3) != 0 || !get_hex(m + at + 8, 8, session) ||
      !get_hex(m + at + 16, 8, phase) || !get_hex(m + at + 24, 16, id.seq)) {
    why = "message does not carry an identity";
    return false;
  }
  id.session = static_cast<uint32_t>(session);
  id.phase = static_cast<uint32_t>(phase);
  id.echo = m[at + 3] == 'E';
  // Per-thread scratch, so each sink thread reuses its buffer and no lock is needed.
  thread_local std::vector<unsigned char> expected;
  expected.resize(size);
  write_fix(id, size, expected.data());
  // The message is rebuilt from its id and compared byte for byte, which checks the length, filler
  // and checksum in one pass.
  if (std::memcmp(expected.data(), m, size) != 0) {
    why = "message bytes changed";
    return false;
  }
  return true;
}

long fix_frame_size(const unsigned char* data, size_t available) {
  if (available < kFixLeadIn) return 0;
  // Returns 0 while fewer than 20 bytes are held and -1 on a wrong start; a fifth digit or a
  // non-digit before SOH also gives -1.
  if (std::memcmp(data, kFixBegin, kFixBeginSize) != 0 || data[10] != '9' || data[11] != '=') return -1;
  size_t body = 0, digits = 0;
  for (size_t i = 12; i < kFixLeadIn && data[i] != kSoh; ++i, ++digits) {
    if (data[i] < '0' || data[i] > '9' || digits == 4) return -1;
    body = body * 10 + (data[i] - '0');
  }
  const size_t total = body + digits + 20;
  if (digits == 0 || total > kMaxFixMessage) return -1;
  // This may exceed `available`; callers check the size against what they hold.
  return static_cast<long>(total);
}

}  // namespace

size_t min_record_size(Framing framing) { return framing == Framing::Zur ? kMinZurRecord : kMinFixMessage; }
size_t max_record_size(Framing framing) { return framing == Framing::Zur ? kMaxZurRecord : kMaxFixMessage; }

void write_record(Framing framing, const RecordId& id, size_t size, unsigned char* out) {
  if (framing == Framing::Zur)
    write_zur(id, size, out);
  else
    write_fix(id, size, out);
}

bool check_record(Framing framing, const unsigned char* record, size_t size, RecordId& id, std::string& why) {
  return framing == Framing::Zur ? check_zur(record, size, id, why) : check_fix(record, size, id, why);
}

long frame_size(Framing framing, const unsigned char* data, size_t available) {
  if (framing == Framing::Fix) return fix_frame_size(data, available);
  // Partial means wait (0), Broken means -1, and records and heartbeats give their size; blocks
  // reach the caller as frames of this kind and are told apart later.
  const hostsim::Frame f = hostsim::frame_at(data, available, 0);
  switch (f.kind) {
    case hostsim::FrameKind::Partial:
      return 0;
    case hostsim::FrameKind::Broken:
      return -1;
    case hostsim::FrameKind::Record:
    case hostsim::FrameKind::Heartbeat:
      break;
  }
  return static_cast<long>(f.size);
}

ZurFrame zur_frame_kind(const unsigned char* frame, size_t size) {
  const hostsim::Frame f = hostsim::frame_at(frame, size, 0);
  if (f.kind == hostsim::FrameKind::Heartbeat) return ZurFrame::Heartbeat;
  // A kind byte from 0x01 to 0x03 marks a block; any other frame that is not a heartbeat is passed
  // on as a record and checked there.
  return frame[4] >= 0x01 && frame[4] <= 0x03 ? ZurFrame::Block : ZurFrame::Record;
}

std::string hello_message(Framing framing) {
  if (framing == Framing::Fix)
    return fix_message(
        "35=A\x01"
        "49=MEMBER\x01");
  // hostsim::make_record frames the agent code followed by "HELLO".
  return hostsim::make_record(std::string(kAgentCode) + "HELLO");
}

bool is_hello(Framing framing, const unsigned char* frame, size_t size) {
  // The hello is rebuilt on each call and must match exactly in size and bytes.
  const std::string hello = hello_message(framing);
  return size == hello.size() && std::memcmp(frame, hello.data(), size) == 0;
}

bool is_presentation(const unsigned char* frame, size_t size) {
  // Recognised only by its size and four fixed bytes at offsets 27 to 30.
  return size > 30 && frame[27] == 0xF0 && frame[28] == 0xF0 && frame[29] == 0xF0 && frame[30] == 0xF7;
}

std::string answer_message(Framing framing, const std::string& cipher_flag) {
  if (framing == Framing::Fix)
    return fix_message(
        "35=A\x01"
        "49=CENTRAL\x01");
  // Built with hostsim::today(), so the date that the sink reads back from the answer is the
  // current day.
  return hostsim::make_answer(hostsim::today(), kSessionNumber, cipher_flag, 60);
}

bool is_answer(Framing framing, const unsigned char* frame, size_t size) {
  if (framing == Framing::Fix) {
    // For FIX the cipher flag plays no part, so the "N" answer matches every FIX answer.
    const std::string answer = answer_message(framing, "N");
    return size == answer.size() && std::memcmp(frame, answer.data(), size) == 0;
  }
  // A Zur answer is recognised by its size and the same bytes as a presentation.
  return size >= 42 && is_presentation(frame, size);
}

const unsigned char* filler_text() { return filler().text.data(); }

}  // namespace relay_bench
