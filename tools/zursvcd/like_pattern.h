#pragma once
// SQL LIKE matching as wmic's WQL uses it for service names: '%' stands for
// any run of characters, '_' for exactly one; letters compare without case.
// Pure function: any thread.
#include <string>

namespace zursvcd {

bool like_match(const std::string& pattern, const std::string& text);

}  // namespace zursvcd
