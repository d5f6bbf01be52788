// wmic: lists the service manager's services as the Windows tool does:
//   wmic service where "name like '%BEX%'"      wmic service [get Name,State]
// Prints a table: a line of column titles in the Windows order, then one
// fixed-width line per matching service, each column as wide as its longest
// cell or title plus two blanks; "No Instance(s) Available." when nothing
// matches. Exit status 0, or 1 with an "ERROR:" text on standard error.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>
#include <vector>

#include "platform/svcmgr/errors.h"
#include "platform/svcmgr/manager_client.h"
#include "wmic_query.h"

namespace svc = platform::svc;

namespace {

const std::vector<std::string>& all_columns() {
  // The columns printed when no get list is given, in this order. A get list is matched against
  // these names without regard to case.
  static const std::vector<std::string> kColumns = {"AcceptPause",
                                                    "AcceptStop",
                                                    "Caption",
                                                    "CheckPoint",
                                                    "CreationClassName",
                                                    "Description",
                                                    "DesktopInteract",
                                                    "DisplayName",
                                                    "ErrorControl",
                                                    "ExitCode",
                                                    "InstallDate",
                                                    "Name",
                                                    "PathName",
                                                    "ProcessId",
                                                    "ServiceSpecificExitCode",
                                                    "ServiceType",
                                                    "Started",
                                                    "StartMode",
                                                    "StartName",
                                                    "State",
                                                    "Status",
                                                    "SystemCreationClassName",
                                                    "SystemName",
                                                    "TagId",
                                                    "WaitHint"};
  return kColumns;
}

std::string lower(std::string text) {
  // Uses the same byte-safe lowering as the sc tool's helper, kept local to this program.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string host_name() {
  // The zero-filled buffer and a length one short of it keep the name terminated even if
  // gethostname truncates it. On failure the name is localhost, and any name is upper-cased.
  char buf[256] = {};
  if (::gethostname(buf, sizeof(buf) - 1) != 0) return "localhost";
  std::string name = buf;
  for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Returns one cell as text. Fixed columns return constants. Flags are TRUE or FALSE, taken from a
// bit of controls_accepted or from the state. Code columns map through tables indexed by the
// stored value and fall back to Unknown: start type 3 gives Manual, and state 4 gives Running.
std::string cell(const std::string& column, const svc::ServiceEntry& e, const std::string& host) {
  const auto& c = e.config;
  const auto& s = e.status;
  auto flag = [](bool b) { return std::string(b ? "TRUE" : "FALSE"); };
  if (column == "AcceptPause") return flag(s.controls_accepted & svc::kAcceptPauseContinue);
  if (column == "AcceptStop") return flag(s.controls_accepted & svc::kAcceptStop);
  // Caption and DisplayName both show the display name.
  if (column == "Caption" || column == "DisplayName") return c.display_name;
  if (column == "CheckPoint") return std::to_string(s.check_point);
  if (column == "CreationClassName") return "Win32_Service";
  if (column == "DesktopInteract") return "FALSE";
  if (column == "ErrorControl") {
    static const char* kNames[] = {"Ignore", "Normal", "Severe", "Critical"};
    return c.error_control < 4 ? kNames[c.error_control] : "Unknown";
  }
  if (column == "ExitCode") return std::to_string(s.win32_exit_code);
  if (column == "Name") return c.name;
  if (column == "PathName") return c.binary_path;
  if (column == "ProcessId") return std::to_string(s.process_id);
  if (column == "ServiceSpecificExitCode") return std::to_string(s.service_exit_code);
  if (column == "ServiceType") return "Own Process";
  // Any state other than stopped counts as started, the pending states included.
  if (column == "Started") return flag(s.state != svc::kStateStopped);
  if (column == "StartMode") {
    static const char* kModes[] = {"Boot", "System", "Auto", "Manual", "Disabled"};
    return c.start_type < 5 ? kModes[c.start_type] : "Unknown";
  }
  if (column == "StartName") return c.account.empty() ? "LocalSystem" : c.account;
  if (column == "State") {
    static const char* kStates[] = {"Unknown", "Stopped", "Start Pending", "Stop Pending", "Running"};
    return s.state < 5 ? kStates[s.state] : "Unknown";
  }
  // Status is Degraded for a service marked for deletion and OK otherwise.
  if (column == "Status") return e.marked_for_deletion ? "Degraded" : "OK";
  if (column == "SystemCreationClassName") return "Win32_ComputerSystem";
  if (column == "SystemName") return host;
  if (column == "TagId") return "0";
  if (column == "WaitHint") return std::to_string(s.wait_hint_ms);
  return "";  // Description, InstallDate
}

int fail(const std::string& description) {
  // Every error goes to standard error in this two-line form and sets the exit status to 1.
  std::cerr << "ERROR:\nDescription = " << description << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  wmic_tool::Query query;
  std::string error;
  // A parse error ends the program with parse_query's own description before the manager is
  // contacted.
  if (!wmic_tool::parse_query(std::vector<std::string>(argv + 1, argv + argc), &query, &error)) return fail(error);
  std::vector<std::string> columns;
  if (query.columns.empty()) {
    columns = all_columns();
  } else {
    // As on Windows, the chosen columns come out in alphabetical order.
    for (const auto& want : query.columns) {
      // Requested names are matched without regard to case and replaced by their canonical
      // spelling, so "name,STATE" prints as Name and State. An unknown name fails the query, and a
      // repeated name is dropped.
      auto it = std::find_if(all_columns().begin(), all_columns().end(),
                             [&](const std::string& c) { return lower(c) == lower(want); });
      if (it == all_columns().end()) return fail("Invalid query");
      if (std::find(columns.begin(), columns.end(), *it) == columns.end()) columns.push_back(*it);
    }
    // The sort compares bytes, so upper case comes before lower case; StartMode sorts before
    // Started.
    std::sort(columns.begin(), columns.end());
  }

  svc::ManagerClient client;
  std::vector<svc::ServiceEntry> entries;
  int rc = client.open();
  // Listing is attempted only if open succeeded, and either failure is reported with its error
  // text.
  if (rc == svc::kOk) rc = client.list_services(query.pattern, &entries);
  if (rc != svc::kOk) return fail(svc::error_text(rc));
  // No match is not an error: the message is printed and the exit status is 0.
  if (entries.empty()) {
    std::cout << "No Instance(s) Available.\n\n";
    return 0;
  }

  const std::string host = host_name();
  std::vector<std::vector<std::string>> rows;
  std::vector<size_t> widths;
  // Each width starts at its title's length and grows to the longest cell in that column. After
  // this loop no cell is wider than its column.
  for (const auto& c : columns) widths.push_back(c.size());
  for (const auto& e : entries) {
    std::vector<std::string> row;
    for (size_t i = 0; i < columns.size(); ++i) {
      row.push_back(cell(columns[i], e, host));
      widths[i] = std::max(widths[i], row.back().size());
    }
    rows.push_back(std::move(row));
  }
  auto print_line = [&](const std::vector<std::string>& cells) {
    std::string line;
    // Each cell is padded to its column width plus two blanks, the last cell included, so every
    // line has the same length. With width 4 for Name, "a" is followed by five blanks.
    for (size_t i = 0; i < cells.size(); ++i) line += cells[i] + std::string(widths[i] + 2 - cells[i].size(), ' ');
    std::cout << line << "\n";
  };
  // The title line uses the same widths as the rows, and a blank line ends the table.
  print_line(columns);
  for (const auto& row : rows) print_line(row);
  std::cout << "\n";
  return 0;
}
