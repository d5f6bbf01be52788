// Text lines and dumps: formatting in the caller, the queue of the
// asynchronous modes, and the line writer.
#include <ace/Message_Block.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "libqol-1.0/text_utils.h"
#include "platform/process.h"
#include "qolLog.h"

namespace QOL {
namespace {

// Lines are formatted into kMaxText + 1 bytes, so vsnprintf cuts any longer result to 5999
// characters plus the terminator.
const int kMaxText = 5999;
const int kKindLine = 1;
const int kKindDump = 2;

// What precedes every queued line or dump.
struct QueuedHeader {
  // Copied byte for byte ahead of each queued payload and read back with memcpy by process_block;
  // 3 × 4 + 40 + 4 + 4 = 60 bytes, which the assertion below pins.
  std::int32_t kind;
  std::int32_t ebcdic;
  std::int32_t level;
  char prefix[40];
  std::uint32_t thread;
  std::int32_t length;
};
static_assert(sizeof(QueuedHeader) == 60, "queued header layout");

// "HHMMSS.mmm:(thread)" and the arrow, from one clock reading.
void make_prefix(char (&prefix)[40], const char* arrow) {
  // One clock reading gives every field; 10:05:03.007 on thread 1234 with "==>" gives
  // "100503.007:(1234)==>", cut to 39 characters if longer.
  platform::LocalTime t = platform::local_now();
  std::snprintf(prefix, sizeof prefix, "%.2d%.2d%.2d.%.3d:(%lu)%s", t.hour, t.minute, t.second, t.millisecond,
                platform::current_thread_id(), arrow);
}

}  // namespace

// Reads `ahora`, which write_line sets just before; 15 March 2024 gives 20240315.
int qolLog::today() const { return ahora.year * 10000 + ahora.month * 100 + ahora.day; }

void qolLog::flush_if(int level) {
  // Lines at level 0 and below, and every line in mode 2, are flushed at once; others wait in the
  // stdio buffering that open_stream chose for the mode.
  if (level <= 0 || modo == 2) std::fflush(output());
}

int qolLog::escribir(int level, const char* format_text, ...) {
  va_list arguments;
  va_start(arguments, format_text);
  int result = vescribir(level, format_text, arguments);
  va_end(arguments);
  return result;
}

int qolLog::vescribir(int level, const char* format_text, va_list arguments) {
  int threshold = getNivel();
  // A negative threshold silences everything; otherwise a level above it is dropped, e.g.
  // threshold 10 skips level 50 and returns 0.
  if (threshold < 0 || threshold < level || format_text == nullptr) return 0;
  char text[kMaxText + 1];
  std::vsnprintf(text, sizeof text, format_text, arguments);
  char prefix[40];
  // cerrado is read without the lock, so a close can land between this test and putq; the
  // ESHUTDOWN branch below covers that case.
  if (asincronico && !cerrado) {
    make_prefix(prefix, "=>");
    int length = static_cast<int>(std::strlen(text)) + 1;
    int result = queue_block(kKindLine, 0, level, prefix, text, length);
    if (result != -1) return result;
    // Any failure other than ESHUTDOWN is reported on standard error and the line is dropped.
    if (errno != ESHUTDOWN) {
      std::string error = texto_error_sistema();
      std::fprintf(stderr, "glog_i PID=%d .. ERROR EN PUTQ %s\n", platform::current_process_id(), error.c_str());
      return result;
    }
    // The log was closed meanwhile: the line is written below, to standard error.
  }
  // The "==>" arrow marks lines written by the caller, against "=>" for those that went through
  // the queue.
  make_prefix(prefix, "==>");
  std::lock_guard<std::mutex> guard(lock);
  write_line(level, prefix, text);
  return 0;
}

// Only a negative threshold stops a dump here. Queued dumps take the "th=>" arrow and drop
// solo_hex, since process_block always asks for the character lines.
int qolLog::volcar(int level, int ebcdic, const void* data_bytes, int largo, int solo_hex) {
  if (data_bytes == nullptr || largo <= 0 || getNivel() < 0) return 0;
  const unsigned char* bytes = static_cast<const unsigned char*>(data_bytes);
  char prefix[40];
  if (asincronico && !cerrado) {
    make_prefix(prefix, "th=>");
    int result = queue_block(kKindDump, ebcdic, level, prefix, bytes, largo);
    if (result != -1 || errno != ESHUTDOWN) return result;
  }
  make_prefix(prefix, "==>");
  std::lock_guard<std::mutex> guard(lock);
  write_dump(level, ebcdic, prefix, bytes, largo, solo_hex != 0);
  return 0;
}

int qolLog::queue_block(int kind, int ebcdic, int level, const char* prefix, const void* data, int length) {
  QueuedHeader header{};
  header.kind = kind;
  header.ebcdic = ebcdic;
  header.level = level;
  std::snprintf(header.prefix, sizeof header.prefix, "%s", prefix);
  header.thread = static_cast<std::uint32_t>(platform::current_thread_id());
  header.length = length;
  const std::size_t size = sizeof header + static_cast<std::size_t>(length);
  ACE_Message_Block* block = nullptr;
  try {
    block = new ACE_Message_Block(size);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
  if (block->size() < size || block->base() == nullptr) {
    block->release();
    errno = ENOMEM;
    return -1;
  }
  block->copy(reinterpret_cast<const char*>(&header), sizeof header);
  block->copy(static_cast<const char*>(data), static_cast<std::size_t>(length));
  int result = putq(block);
  if (result == -1) {
    // errno is kept across the release so the caller can still tell ESHUTDOWN from other failures;
    // on success the queue owns the block.
    int saved = errno;
    block->release();
    errno = saved;
  }
  return result;
}

void qolLog::process_block(ACE_Message_Block* block, bool release) {
  QueuedHeader header{};
  // A block shorter than a header, a length outside the payload, a line without its terminator or
  // an unknown kind writes nothing.
  if (block->length() >= sizeof header) {
    std::memcpy(&header, block->rd_ptr(), sizeof header);
    header.prefix[sizeof header.prefix - 1] = '\0';
    const unsigned char* payload = reinterpret_cast<const unsigned char*>(block->rd_ptr()) + sizeof header;
    const bool whole = header.length > 0 && static_cast<std::size_t>(header.length) <= block->length() - sizeof header;
    if (whole && header.kind == kKindLine && payload[header.length - 1] == '\0') {
      write_line(header.level, header.prefix, reinterpret_cast<const char*>(payload));
    } else if (whole && header.kind == kKindDump) {
      // Queued dumps always carry their character lines.
      write_dump(header.level, header.ebcdic, header.prefix, payload, header.length, false);
    }
  }
  if (release) block->release();
}

void qolLog::write_line(int level, const char* prefix, const char* text) {
  marca = platform::wall_now();
  ahora = platform::to_local(marca);
  // A new date rotates before the line is written, so the line lands in the new file after its
  // header; otherwise the file's presence is checked once per wall-clock second.
  if (today() != fecha_proceso) {
    rebobinar();
  } else if (marca.seconds != checked_second_) {
    reopen_if_gone();
  }
  checked_second_ = marca.seconds;
  const std::size_t length = std::strlen(text);
  // An empty text or one not ending in a newline gets one, so each call yields a whole line.
  const bool add_newline = length == 0 || text[length - 1] != '\n';
  std::fprintf(output(), "%s%s%s", prefix, text, add_newline ? "\n" : "");
  flush_if(level);
}

}  // namespace QOL
