#pragma once
// Line syntax of the agent's sectioned configuration text: cuts the text into
// lines of at most 4095 characters and says what each line is. No shared state;
// Configuracion is the caller, any thread may use these on its own objects.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace config_syntax {

// A physical line longer than this is cut; its rest is read as a line of its own.
constexpr std::size_t kMaxLineChunk = 4095;
// Longest section or key name the store accepts.
constexpr std::size_t kMaxNameLength = 255;

// Hands out the text one line chunk at a time: up to and including the next
// LF, but never more than kMaxLineChunk bytes. Not thread-safe.
class ChunkReader {
 public:
  virtual ~ChunkReader() = default;
  // Fills `chunk` and returns true, or returns false at the end of the text.
  virtual bool next(std::string& chunk) = 0;
  // True when the text could not be read to its end (a read error).
  virtual bool failed() const { return false; }
};

// Chunks of a text held in memory. Does not own the text, which must outlive it.
class TextChunkReader final : public ChunkReader {
 public:
  explicit TextChunkReader(std::string_view text) : text_(text) {}
  bool next(std::string& chunk) override;

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// Chunks of a file, read through a fixed buffer so that a file of any size
// costs no more memory than one chunk. Owns the open file.
class FileChunkReader final : public ChunkReader {
 public:
  // Null when the file cannot be opened for reading.
  static std::unique_ptr<FileChunkReader> open(const std::string& path);
  bool next(std::string& chunk) override;
  bool failed() const override { return failed_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  explicit FileChunkReader(std::FILE* file) : file_(file) {}
  std::unique_ptr<std::FILE, FileCloser> file_;
  bool failed_ = false;
};

enum class LineKind {
  skip,     // blank or comment
  section,  // `name` is the section
  key,      // `name` = `value`
  error     // `problem` says what is wrong
};

struct Line {
  LineKind kind = LineKind::skip;
  std::string name;
  std::string value;
  const char* problem = "";
};

// Classifies one chunk: trims it, skips ';' and '#' lines, reads "[name]"
// headers (name up to the last ']', untrimmed) and KEY=VALUE lines (split at
// the first '=', both trimmed, the value's enclosing double quotes removed).
Line classify_line(std::string_view chunk);

// True when `name` can be stored as a section or key name: not empty, at most
// kMaxNameLength characters, and without '\', '[' or ']'.
bool is_valid_name(std::string_view name);

}  // namespace config_syntax
