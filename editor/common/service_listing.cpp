/*
 * Parses the wmic service table by title positions and runs the tool. split_lines and trim prepare
 * the text, find_column locates each column on the title line, and Column::cut takes each cell
 * from every later line at those positions. executable_directory and is_same_directory then
 * compare a listed path with a directory.
 */
#include "editor/common/service_listing.h"

#include <cctype>
#include <cstring>
#include <filesystem>

#include "editor/common/windows_command_line.h"
#include "platform/process.h"
#include "platform/program_start.h"

namespace operator_common {
namespace {

const char kNoInstances[] = "No Instance(s) Available.";

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Lines that end in CRLF lose the carriage return too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A trailing newline ends the loop with nothing left, so it adds no empty last line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A column from the position of its title to the position of the next one.
struct Column {
  std::size_t begin = std::string_view::npos;
  std::size_t end = std::string_view::npos;
  bool found() const { return begin != std::string_view::npos && end != std::string_view::npos && end > begin; }
  std::string cut(std::string_view line) const {
    // A line shorter than the column's start gives an empty cell; substr clamps a column that the
    // line cuts off partway.
    if (!found() || begin >= line.size()) return {};
    return std::string(trim(line.substr(begin, end - begin)));
  }
};

// The end is searched from the column's start, so a next title placed before it is never taken.
// skip moves the start past a leading character of the search text.
Column find_column(std::string_view titles, const char* title, const char* next, std::size_t skip = 0) {
  Column column;
  const std::size_t at = titles.find(title);
  if (at == std::string_view::npos) return column;
  column.begin = at + skip;
  const std::size_t end = titles.find(next, column.begin);
  if (end != std::string_view::npos) column.end = end;
  return column;
}

}  // namespace

int parse_service_table(std::string_view output, std::vector<ServiceRow>* rows) {
  rows->clear();
  const std::vector<std::string_view> lines = split_lines(output);
  std::size_t first = 0;
  while (first < lines.size() && trim(lines[first]).empty()) ++first;
  if (first == lines.size() || trim(lines[first]) == kNoInstances) return 0;

  const std::string_view titles = lines[first];
  const Column columns[] = {find_column(titles, "Caption", "CheckPoint"),
                            find_column(titles, "DisplayName", "ErrorControl"),
                            find_column(titles, " Name", "PathName", 1), find_column(titles, "PathName", "ProcessId")};
  for (int i = 0; i < 4; ++i) {
    if (!columns[i].found()) return i + 1;
  }
  // Optional: when this title or "ServiceSpecificExitCode" is missing, every process_id is empty.
  const Column process_id = find_column(titles, "ProcessId", "ServiceSpecificExitCode");

  for (std::size_t i = first + 1; i < lines.size(); ++i) {
    if (trim(lines[i]).empty()) continue;
    ServiceRow row;
    row.caption = columns[0].cut(lines[i]);
    row.display_name = columns[1].cut(lines[i]);
    row.name = columns[2].cut(lines[i]);
    row.path_name = columns[3].cut(lines[i]);
    row.process_id = process_id.cut(lines[i]);
    rows->push_back(std::move(row));
  }
  return 0;
}

std::string executable_directory(std::string_view path_name) {
  std::string path;
  for (char c : path_name) {
    if (c != '"') path.push_back(c);
  }
  const std::size_t slash = path.rfind('/');
  // Only '/' separates, so a path that uses backslashes alone gives an empty directory.
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

bool is_same_directory(const std::string& directory, const std::string& current) {
  if (directory.empty() || current.empty()) return false;
  std::string with_separator = current;
  // So "/a/b" and "/a/b/" both match "/a/b/" as text.
  if (with_separator.back() != '/') with_separator.push_back('/');
  if (directory == with_separator) return true;
  std::error_code error;
  // Otherwise the disk decides; a path that does not exist sets error and gives false.
  return std::filesystem::equivalent(directory, current, error) && !error;
}

std::vector<std::string> service_query_arguments() {
  return split_windows_command_line("service where \"name like '%%BEX%%'\"");
}

ListingRun run_service_listing(const std::string& wmic_path, std::size_t max_output,
                               std::chrono::milliseconds time_limit) {
  ListingRun listing;
  const platform::CapturedRun run =
      platform::run_captured(wmic_path, service_query_arguments(), max_output, time_limit);
  if (run.start_error != 0) {
    // status stays -1 and succeeded stays false.
    listing.output = wmic_path + ": " + platform::error_text(run.start_error);
    return listing;
  }
  // -1 when the run reports no exit of the tool.
  listing.status = run.exited ? run.exit_status : -1;
  listing.output = run.output;
  if (!run.errors.empty()) listing.output += run.errors;
  if (run.timed_out) listing.output += "(sin respuesta, detenido)";
  listing.succeeded = run.succeeded();
  return listing;
}

}  // namespace operator_common
