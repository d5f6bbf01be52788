/*
 * Parses a sectioned settings file into the byte range of each key's value and an insertion point
 * for each section block, and edits those bytes in place. parse records positions as offsets into
 * bytes_. get and set both pick the last matching key line. set splices or inserts bytes, which
 * leaves the stored offsets stale, so it parses the result again; this rebuilds keys_ and blocks_
 * and confirms the value reads back. On refusal, set parses the earlier bytes again.
 */
#include "editor/settings/config_document.h"

#include <cctype>

#include "agent/config/config_syntax.h"

namespace editor_settings {
namespace {

// Casts to unsigned char first, because std::isspace on a negative char, as for bytes above 0x7F,
// is undefined.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool ConfigDocument::parse(std::string bytes) {
  using config_syntax::LineKind;
  bytes_ = std::move(bytes);
  keys_.clear();
  blocks_.clear();
  problem_.clear();
  problem_line_ = 0;

  config_syntax::TextChunkReader reader(bytes_);
  std::string chunk;
  // Positions stay right only while the chunks, laid end to end, are exactly bytes_.
  std::size_t offset = 0;
  // Counts chunks, so this is the line that problem_line() reports.
  unsigned number = 0;
  while (reader.next(chunk)) {
    ++number;
    const std::size_t begin = offset;
    offset += chunk.size();
    const config_syntax::Line line = config_syntax::classify_line(chunk);
    switch (line.kind) {
      case LineKind::skip:
        break;
      case LineKind::error:
        problem_ = line.problem;
        break;
      case LineKind::section:
        // insert_at starts just past the header, so a block with no keys gets its first key
        // directly below it.
        blocks_.push_back({line.name, offset});
        break;
      case LineKind::key: {
        if (blocks_.empty()) {
          problem_ = "clave antes de la primera seccion";
          break;
        }
        // The value stands after the first '=' and its blanks, up to the
        // last non-blank byte of the line; inside quotes when it has them.
        std::size_t end = chunk.size();
        while (end > 0 && is_space(chunk[end - 1])) --end;
        std::size_t value = chunk.find('=') + 1;
        while (value < end && is_space(chunk[value])) ++value;
        // Example: for ROL="MCAS" trimming leaves end at 10 and value starts at 4; both ends are
        // quotes, so the range becomes 5..9, the bytes MCAS. A lone opening quote, as in
        // HALF="abc, is kept as part of the value.
        if (end - value >= 2 && chunk[value] == '"' && chunk[end - 1] == '"') {
          ++value;
          --end;
        }
        keys_.push_back({blocks_.back().section, line.name, begin + value, begin + end});
        // Each key line moves the point past itself, so a new key lands after the last key and
        // before any trailing comments or blank lines.
        blocks_.back().insert_at = offset;
        break;
      }
    }
    if (!problem_.empty()) {
      problem_line_ = number;
      bytes_.clear();
      keys_.clear();
      blocks_.clear();
      return false;
    }
  }
  return true;
}

bool ConfigDocument::has_section(const std::string& section) const {
  for (const auto& block : blocks_) {
    if (block.section == section) return true;
  }
  return false;
}

std::optional<std::string> ConfigDocument::get(const std::string& section, const std::string& key) const {
  for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
    if (it->section == section && it->key == key) {
      return bytes_.substr(it->value_begin, it->value_end - it->value_begin);
    }
  }
  return std::nullopt;
}

std::string ConfigDocument::line_end() const {
  const std::size_t newline = bytes_.find('\n');
  // Only the first line end decides: a CR before it gives CRLF for every inserted line, and a file
  // with no newline gets LF.
  if (newline != std::string::npos && newline > 0 && bytes_[newline - 1] == '\r') return "\r\n";
  return "\n";
}

void ConfigDocument::insert_line(std::size_t at, const std::string& line) {
  const std::string end = line_end();
  // When the preceding byte is not a newline, as at the end of a file without a final line end,
  // the line end goes first, and the file still ends without one.
  if (at > 0 && bytes_[at - 1] != '\n') {
    bytes_.insert(at, end + line);
  } else {
    bytes_.insert(at, line + end);
  }
}

bool ConfigDocument::set(const std::string& section, const std::string& key, const std::string& value,
                         std::string* problem) {
  if (!config_syntax::is_valid_name(section) || !config_syntax::is_valid_name(key) ||
      key.find('=') != std::string::npos || key.find_first_of(" \t\r\n") != std::string::npos ||
      section.find_first_of("\r\n") != std::string::npos) {
    *problem = "nombre de clave o de sección inválido";
    return false;
  }
  // The explicit length 5 keeps the NUL among the refused bytes.
  if (value.find_first_of(std::string("\r\n[]\0", 5)) != std::string::npos) {
    *problem = "el valor no puede tener saltos de línea ni corchetes";
    return false;
  }
  if (value.size() > 1024) {
    *problem = "el valor es demasiado largo";
    return false;
  }

  std::string bytes = bytes_;
  const KeyLine* effective = nullptr;
  for (const auto& line : keys_) {
    if (line.section == section && line.key == key) effective = &line;
  }
  if (effective != nullptr) {
    bytes_.replace(effective->value_begin, effective->value_end - effective->value_begin, value);
  } else {
    const Block* last = nullptr;
    for (const auto& block : blocks_) {
      if (block.section == section) last = &block;
    }
    if (last != nullptr) {
      insert_line(last->insert_at, key + "=" + value);
    } else {
      insert_line(bytes_.size(), "[" + section + "]");
      insert_line(bytes_.size(), key + "=" + value);
    }
  }
  // Read the result back as the agent will; a change that does not read back
  // as asked is not kept.
  std::string changed = bytes_;
  // A value that passes the byte checks can still fail here: " 300" is written after the '=' but
  // reads back trimmed as 300, so it is refused.
  if (!parse(changed) || get(section, key) != value) {
    *problem = "el archivo no se leería con el valor nuevo";
    parse(bytes);
    return false;
  }
  return true;
}

}  // namespace editor_settings
