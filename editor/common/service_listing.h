#pragma once
// Reading the service list that the `wmic` tool prints for
//   wmic service where "name like '%BEX%'"
// a line of column titles, then one fixed-width line per service. Columns
// are found by the positions of their titles: a column runs from its title
// to the title of the next column named here. The settings editor finds its
// instance's service in it; the installer lists the instances with it.
// Parsing is pure; run_service_listing starts the tool and waits for it.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace operator_common {

struct ServiceRow {
  std::string caption;
  std::string display_name;
  std::string name;
  std::string path_name;   // as listed, possibly in double quotes
  std::string process_id;  // "0" when not running; empty when not listed
};

// Reads the table into `rows` (empty lines skipped, cells trimmed). Returns 0,
// or the number of the first required column whose title is missing: 1
// "Caption" (up to "CheckPoint"), 2 "DisplayName" (up to "ErrorControl"),
// 3 "Name" (found as " Name", up to "PathName"), 4 "PathName" (up to
// "ProcessId"). The tool's answer when no service matches, "No Instance(s)
// Available.", and an empty output are an empty table.
int parse_service_table(std::string_view output, std::vector<ServiceRow>* rows);

// The directory of a listed executable, with its trailing separator: every
// double quote is removed from `path_name` first. Empty when the path has no
// directory part.
std::string executable_directory(std::string_view path_name);

// True when `directory` (as executable_directory gives it) is the directory
// `current` (with or without a trailing separator): the same text, or the
// same directory on disk reached through another spelling or a link.
bool is_same_directory(const std::string& directory, const std::string& current);

// The arguments of the listing query (the text the tools pass, cut by the
// Windows command-line rules).
std::vector<std::string> service_query_arguments();

struct ListingRun {
  bool succeeded = false;
  int status = -1;     // the tool's exit status; -1 when it did not start or end
  std::string output;  // its standard output, then its standard error
};

// Runs `wmic_path` with the query and waits for it (at most `time_limit`),
// keeping at most `max_output` characters of its output.
ListingRun run_service_listing(const std::string& wmic_path, std::size_t max_output = 500000,
                               std::chrono::milliseconds time_limit = std::chrono::seconds(60));

}  // namespace operator_common
