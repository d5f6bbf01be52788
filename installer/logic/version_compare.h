#pragma once
// Order of two product versions "major.minor.build.revision", number by
// number, so that 1.0.0.10 comes after 1.0.0.9 (as text it would not).
// Missing or non-numeric parts count as 0; an empty text is 0.0.0.0. Pure.
#include <string>

namespace installer {

// Negative when `a` is older than `b`, 0 when equal, positive when newer.
int compare_versions(const std::string& a, const std::string& b);

}  // namespace installer
