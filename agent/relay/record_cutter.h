#pragma once
// Cuts a stream buffer into ZUR records, agent blocks and heartbeats, for the
// local reader and the host reader. It only looks at the bytes and never reads
// past `length`; the caller owns the buffer and decides what to do with every
// unit. One cutter per buffer and thread; it holds no lock and no allocation.
//
//   RecordCutter cutter(data, length, 20);
//   for (CutUnit unit = cutter.next(); unit.is_unit(); unit = cutter.next()) { ... }
//   // the last unit says why cutting stopped; carry data[unit.offset, length)
#include <cstddef>

namespace relay {

enum class CutKind {
  Record,        // a whole record or agent block: [offset, offset + size)
  Heartbeat,     // a 5-byte heartbeat standing at a record boundary; not data
  Short,         // fewer than the minimum bytes remain: carry them
  Incomplete,    // the record at `offset` needs `size` bytes, more than remain: carry it
  FramingError,  // a block whose length field (`size`) is below 5: the stream is broken
};

struct CutUnit {
  CutKind kind;
  size_t offset;
  size_t size;  // Short: the bytes remaining; Incomplete: the record's full length
  bool is_unit() const { return kind == CutKind::Record || kind == CutKind::Heartbeat; }
};

// The level-0 line a reader writes when it meets a framing error: its name,
// its error code, and the length of the block that broke the stream. A macro,
// so that the format is checked against the arguments at every use.
#define ZUR_FRAMING_ERROR_LINE \
  "%s::svc()=>ERROR (%d) LEYENDO REGISTRO ZUR: bloque de largo %d, menor que su cabecera de 5 bytes\n"

class RecordCutter {
 public:
  // Cuts while at least `min_remaining` bytes remain (never fewer than a
  // 5-byte header); a heartbeat is recognised whenever 5 bytes remain.
  RecordCutter(const unsigned char* data, size_t length, size_t min_remaining);

  // The next unit. After Short, Incomplete or FramingError every later call
  // returns the same answer. A plain record always moves on by at least 1 byte
  // and a block by at least 5, so cutting always ends.
  CutUnit next();

  // Bytes before the current position: everything already returned as a unit.
  size_t consumed() const { return position_; }

 private:
  const unsigned char* data_;
  size_t length_;
  size_t min_remaining_;
  size_t position_ = 0;
};

}  // namespace relay
