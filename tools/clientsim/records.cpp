/*
 * Builds the EBCDIC records the simulator sends, turns received ones into printable text, and
 * hashes a record stream so that the sent and received digests can be compared.
 */
#include "tools/clientsim/records.h"

#include <cstdio>

#include "libqol-1.0/text_utils.h"

namespace clientsim {

Bytes make_record(const std::string& text) {
  char digits[8];
  // The length field is the text length plus 3, which is the whole record minus one: 96 characters
  // of text give "0099" and a 100-byte record.
  std::snprintf(digits, sizeof digits, "%4.4d", static_cast<int>(text.size() + 3));
  Bytes r = std::string(digits, 4) + text;
  ascii_a_ebcdic(r.data(), &r[0], static_cast<int>(r.size()));
  return r;
}

Bytes first_record(const std::string& agent) { return make_record(agent + " CLIENTSIM HELLO AGENT."); }

Bytes generated_record(long n, int size) {
  char head[24];
  std::snprintf(head, sizeof head, "G%09ld ", n);
  std::string text = head;
  static const char kFiller[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 abcdefghijklmnopqrstuvwxyz.";
  // Filler is appended until the record reaches `size`, starting at an index shifted by n*7 so
  // that neighbouring records differ. A head longer than the room is cut by resize: size 6 leaves
  // "G0".
  for (size_t i = 0; text.size() + 4 < static_cast<size_t>(size); ++i) {
    text += kFiller[(static_cast<size_t>(n) * 7 + i) % (sizeof kFiller - 1)];
  }
  text.resize(static_cast<size_t>(size > 4 ? size - 4 : 1));
  return make_record(text);
}

std::string readable(const Bytes& record) {
  std::string text = record.size() > 4 ? record.substr(4) : "";
  ebcdic_a_ascii(text.data(), &text[0], static_cast<int>(text.size()));
  for (char& c : text) {
    if (c < 32 || c > 126) c = '.';
  }
  return text;
}

bool is_answer(const Bytes& record) {
  return record.size() > 30 && static_cast<unsigned char>(record[27]) == 0xF0 &&
         static_cast<unsigned char>(record[28]) == 0xF0 && static_cast<unsigned char>(record[29]) == 0xF0 &&
         static_cast<unsigned char>(record[30]) == 0xF7;
}

void Digest::add(const Bytes& record) {
  for (unsigned char c : record) {
    hash_ ^= c;
    hash_ *= 1099511628211ull;
  }
  ++records_;
  bytes_ += static_cast<long>(record.size());
}

std::string Digest::text() const {
  char out[80];
  std::snprintf(out, sizeof out, "records=%ld bytes=%ld digest=%016llx", records_, bytes_,
                static_cast<unsigned long long>(hash_));
  return out;
}

}  // namespace clientsim
