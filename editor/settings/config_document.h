#pragma once
// A sectioned settings file ("ZURBEX.cfg", "Ambientes.cfg") as the settings
// editor reads and changes it: the file's bytes are cut into lines and read
// exactly as the agent's configuration reader does (config_syntax), and the
// place of every key line is kept, so that a key can be changed where it
// stands while every other byte (comments, blank lines, unknown keys, other
// sections, line ends) stays as it was. Plain value; one thread at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace editor_settings {

class ConfigDocument {
 public:
  // Takes the file's bytes. False when the agent's reader would refuse them
  // (problem() and problem_line() then say why); the document is then empty.
  bool parse(std::string bytes);

  bool has_section(const std::string& section) const;
  // The value the reader would find (the last line of the key wins, across
  // every block of the section); nothing when the key is missing.
  std::optional<std::string> get(const std::string& section, const std::string& key) const;

  // Sets KEY=value in the section. The key's effective line keeps everything
  // but its value (spacing, quotes, line end); a missing key gets a new line
  // after the last key of the section's last block; a missing section is
  // added at the end. A value with a line break, a NUL byte or a bracket, and
  // a name the reader cannot take, are refused: false, with `problem` set.
  bool set(const std::string& section, const std::string& key, const std::string& value, std::string* problem);

  const std::string& bytes() const { return bytes_; }
  const std::string& problem() const { return problem_; }
  unsigned problem_line() const { return problem_line_; }

 private:
  struct KeyLine {
    std::string section;
    std::string key;
    std::size_t value_begin;  // the value's bytes, inside any quotes
    std::size_t value_end;
  };
  struct Block {
    std::string section;
    std::size_t insert_at;  // just after its header or its last key line
  };

  std::string line_end() const;
  void insert_line(std::size_t at, const std::string& line);

  std::string bytes_;
  std::vector<KeyLine> keys_;
  std::vector<Block> blocks_;
  std::string problem_;
  unsigned problem_line_ = 0;
};

}  // namespace editor_settings
