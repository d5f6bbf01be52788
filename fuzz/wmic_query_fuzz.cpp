// Feeds arbitrary bytes to the wmic tool's query reading: the bytes are split
// at NUL into argument words and read as a WQL query. Findings: a crash or
// sanitizer report, an empty column name taken, or a refusal without its
// error text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/wmic/wmic_query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size() && words.size() < 64) {
    const size_t end = std::min(text.find('\0', start), text.size());
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  wmic_tool::Query query;
  std::string error;
  if (wmic_tool::parse_query(words, &query, &error)) {
    for (const auto& column : query.columns) {
      if (column.empty()) __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();
  }
  return 0;
}
