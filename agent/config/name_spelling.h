#pragma once
// Keeps section and key names exact in ACE's configuration heap, whose name
// comparisons ignore case: each lower-case ASCII letter is stored behind a '`'
// mark and a '`' itself is doubled, so "debug" and "DEBUG" stay two names while
// upper-case names (the only ones the agent uses) are stored unchanged.
// Pure functions; any thread may call them.
#include <string>
#include <string_view>

namespace name_spelling {

std::string to_store(std::string_view name);
std::string from_store(std::string_view stored);

}  // namespace name_spelling
