/*
 * Cuts configuration text into line chunks and classifies each chunk. The text reader and the file
 * reader end a chunk after an LF or at kMaxLineChunk bytes, whichever comes first, so an overlong
 * line continues as a new chunk. classify_line trims the chunk and decides by its first character
 * whether it is a comment, a section header or a KEY=VALUE line. It applies is_valid_name to both
 * section and key names, and turns any problem into an error Line carrying a short message.
 */
#include "agent/config/config_syntax.h"

#include <cctype>

namespace config_syntax {
namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

Line failure(const char* problem) {
  Line line;
  line.kind = LineKind::error;
  line.problem = problem;
  return line;
}

}  // namespace

// The LF stays in the chunk, and position_ moves past it. For example, "A=1\nB" yields "A=1\n" and
// then "B".
bool TextChunkReader::next(std::string& chunk) {
  if (position_ >= text_.size()) return false;
  std::string_view rest = text_.substr(position_, kMaxLineChunk);
  const std::size_t newline = rest.find('\n');
  if (newline != std::string_view::npos) rest = rest.substr(0, newline + 1);
  chunk.assign(rest);
  position_ += rest.size();
  return true;
}

std::unique_ptr<FileChunkReader> FileChunkReader::open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  return std::unique_ptr<FileChunkReader>(new FileChunkReader(file));
}

// The size test comes before fgetc, so a full chunk never consumes and loses the following byte. A
// read error sets failed_ and returns false, so the caller can tell it apart from end of file.
bool FileChunkReader::next(std::string& chunk) {
  chunk.clear();
  int c = 0;
  while (chunk.size() < kMaxLineChunk && (c = std::fgetc(file_.get())) != EOF) {
    chunk.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (std::ferror(file_.get()) != 0) {
    failed_ = true;
    return false;
  }
  // An empty chunk happens only at end of file, because every successful read adds at least one
  // byte.
  return !chunk.empty();
}

bool is_valid_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameLength && name.find_first_of("\\[]") == std::string_view::npos;
}

Line classify_line(std::string_view chunk) {
  // A NUL byte is not text; read on, it would silently hide the rest of the line.
  if (chunk.find('\0') != std::string_view::npos) return failure("byte nulo en la linea");
  const std::string_view text = trim(chunk);
  Line line;
  if (text.empty() || text.front() == ';' || text.front() == '#') return line;

  if (text.front() == '[') {
    // The header ends at the last ']', so "[T] ; note" names T. The name is not trimmed, so "[ S
    // ]" names " S ", and "[]" yields an empty name that is_valid_name refuses.
    const std::size_t close = text.rfind(']');
    if (close == std::string_view::npos) return failure("seccion sin ']'");
    const std::string_view name = text.substr(1, close - 1);
    if (!is_valid_name(name)) return failure("nombre de seccion invalido");
    line.kind = LineKind::section;
    line.name.assign(name);
    return line;
  }

  // The line is split at the first '=', so "A=b=c" stores "b=c" under A.
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return failure("linea sin '='");
  const std::string_view name = trim(text.substr(0, equals));
  if (!is_valid_name(name)) return failure("nombre de clave invalido");
  std::string_view value = trim(text.substr(equals + 1));
  // Quotes go only when both ends carry one after trimming. A lone '"' is kept, and "\"\"" becomes
  // empty.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  line.kind = LineKind::key;
  line.name.assign(name);
  line.value.assign(value);
  return line;
}

}  // namespace config_syntax
