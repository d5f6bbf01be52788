#pragma once
// How the host simulator cuts what an agent sends into records, blocks and
// heartbeats. Written from the wire layout on its own, apart from the agent's
// cutter, so that a framing fault in the agent shows up here instead of being
// shared: a 4-digit EBCDIC length field, then a kind byte; kinds 0x01 to 0x03
// are blocks whose length counts the whole block, any other kind a record one
// byte longer than its length field; "0001" + 0x09 is a heartbeat.
#include <cstddef>

namespace hostsim {

enum class FrameKind {
  Record,     // a record or a block: [offset, offset + size)
  Heartbeat,  // the 5-byte heartbeat
  Partial,    // the next frame is not whole yet: keep the bytes from offset
  Broken,     // a block whose length is below its own header: the stream is broken
};

struct Frame {
  FrameKind kind;
  size_t offset;
  size_t size;
};

// The frame that starts at `offset` of the `length` bytes at `data`.
Frame frame_at(const unsigned char* data, size_t length, size_t offset);

}  // namespace hostsim
