#pragma once
// The small part of WQL that the wmic tool understands:
//   service [where "name like 'PATTERN'" | where "name = 'NAME'"] [get COL,COL...]
// The where clause may arrive as one argument or split into words; quotes
// (single or double) group words. Pure parsing: no side effects.
#include <string>
#include <vector>

namespace wmic_tool {

struct Query {
  std::string pattern = "%";         // LIKE pattern on the service name
  std::vector<std::string> columns;  // empty: every column
};

// False with `error` set ("Invalid query", "Invalid alias verb", ...).
bool parse_query(const std::vector<std::string>& args, Query* query, std::string* error);

}  // namespace wmic_tool
