/*
 * Reads version fields from a 64-bit ELF file. It loads the whole file, finds the section named by
 * kSectionName through the section-header string table, and splits that section into
 * NUL-terminated "key=value" entries. find_section checks every offset against the loaded image
 * before read_version_resource reads through it.
 */
#include <elf.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/version_resource.h"

namespace platform {
namespace {

const char kSectionName[] = ".zur_version";

// Finds the named section of a 64-bit ELF image; returns false when the image
// is not ELF64 or has no such section. Every offset is bounds-checked.
bool find_section(const std::vector<char>& image, size_t* offset, size_t* size) {
  if (image.size() < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
  // Matching entry sizes let each header be copied as an Elf64_Shdr, and e_shstrndx below e_shnum
  // keeps the string-table header inside the table.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum) return false;
  const size_t table_end = eh.e_shoff + size_t(eh.e_shnum) * sizeof(Elf64_Shdr);
  // table_end below e_shoff means the sum wrapped around.
  if (eh.e_shoff == 0 || table_end > image.size() || table_end < eh.e_shoff) return false;
  auto header = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, image.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
    return sh;
  };
  const Elf64_Shdr names = header(eh.e_shstrndx);
  // Comparing the size with the space left after the offset avoids overflowing offset + size.
  if (names.sh_offset > image.size() || names.sh_size > image.size() - names.sh_offset) return false;
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = header(i);
    if (sh.sh_name >= names.sh_size) continue;
    const char* name = image.data() + names.sh_offset + sh.sh_name;
    const size_t room = names.sh_size - sh.sh_name;
    // strnlen is bounded by the rest of the string table, and the exact-length test keeps a longer
    // name with the same prefix from matching.
    if (strnlen(name, room) == sizeof kSectionName - 1 &&
        std::memcmp(name, kSectionName, sizeof kSectionName - 1) == 0) {
      if (sh.sh_offset > image.size() || sh.sh_size > image.size() - sh.sh_offset) return false;
      *offset = sh.sh_offset;
      *size = sh.sh_size;
      return true;
    }
  }
  return false;
}

}  // namespace

std::map<std::string, std::string> read_version_resource(const std::string& path, int* error) {
  std::map<std::string, std::string> fields;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno can be 0 after a failed open here; ENOENT is reported then.
    if (error) *error = errno ? errno : ENOENT;
    return fields;
  }
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t offset = 0, size = 0;
  if (!find_section(image, &offset, &size)) {
    if (error) *error = ENOEXEC;
    return fields;
  }
  size_t pos = offset;
  const size_t end = offset + size;
  while (pos < end) {
    const size_t len = strnlen(image.data() + pos, end - pos);
    // An empty entry, from a double NUL or padding, ends the scan.
    if (len == 0) break;
    std::string entry(image.data() + pos, len);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) fields[entry.substr(0, eq)] = entry.substr(eq + 1);
    pos += len + 1;
  }
  if (error) *error = fields.empty() ? ENOEXEC : 0;
  return fields;
}

void split_version(const std::string& text, int numbers[4]) {
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    numbers[i] = 0;
    // Once a part has no dot after it, pos moves past the end, and the later numbers stay 0.
    // "10.0" gives 10, then atoi("0") = 0, then 0 and 0; atoi stops at each '.'.
    if (pos > text.size()) continue;
    numbers[i] = std::atoi(text.c_str() + pos);
    const size_t dot = text.find('.', pos);
    pos = dot == std::string::npos ? text.size() + 1 : dot + 1;
  }
}

}  // namespace platform
