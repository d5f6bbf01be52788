/*
 * Turns the text the service listing prints into grid rows. read_instance_listing checks that the
 * output opens with the table's first column title, lets operator_common::parse_service_table
 * split the table, then checks the process id column's bounding titles; only after that is each
 * service turned into an InstanceRow, calling version_of once per row. grid_titles and cell_text
 * share one column order.
 */
#include "installer/logic/instance_listing.h"

#include <cstdlib>

#include "editor/common/service_listing.h"

namespace installer {
namespace {

// Output that does not start with these 11 characters, such as an empty one or a "No Instance(s)
// Available." notice, counts as no instances.
constexpr const char* kTableStart = "AcceptPause";

// Drops every double quote, inside the text too, so a quoted registered path becomes a plain one.
std::string without_quotes(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != '"') out += c;
  }
  return out;
}

// The process id column runs from "ProcessId" to "ServiceSpecificExitCode";
// both titles must stand in the title line, in that order.
bool has_process_id_column(const std::string& output) {
  const std::string titles = output.substr(0, output.find('\n'));
  const size_t start = titles.find("ProcessId");
  return start != std::string::npos && titles.find("ServiceSpecificExitCode", start) != std::string::npos;
}

long process_id_value(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return end == text.c_str() ? 0 : value;
}

}  // namespace

const std::vector<std::string>& grid_titles() {
  static const std::vector<std::string> titles = {"Nombre", "Alias", "Path", "Comando", "Versión", "Proceso"};
  return titles;
}

std::string cell_text(const InstanceRow& row, int column) {
  switch (column) {
    case 0:
      return row.name;
    case 1:
      return row.alias;
    case 2:
      return row.directory;
    case 3:
      return row.command;
    case 4:
      return row.version;
    case 5:
      return std::to_string(row.process_id);
    default:
      return {};
  }
}

InstanceListing read_instance_listing(const std::string& output,
                                      const std::function<std::string(const std::string&)>& version_of) {
  InstanceListing listing;
  if (output.compare(0, 11, kTableStart) != 0) {
    listing.outcome = InstanceListing::Outcome::kNoInstances;
    return listing;
  }
  std::vector<operator_common::ServiceRow> services;
  const int missing = operator_common::parse_service_table(output, &services);
  if (missing != 0 || !has_process_id_column(output)) {
    listing.outcome = InstanceListing::Outcome::kMissingColumn;
    // Codes 1 to 4 come from the table parser; 5 is reported only when the parser found its titles
    // but the process id column's bounds are missing.
    listing.missing_column = missing != 0 ? missing : 5;
    return listing;
  }
  listing.rows.reserve(services.size());
  for (const auto& service : services) {
    InstanceRow row;
    row.name = service.name;
    row.alias = service.caption;
    row.executable = without_quotes(service.path_name);
    row.directory = operator_common::executable_directory(service.path_name);
    // Example: executable "/srv/zur a/bin/Enlace" with directory "/srv/zur a/bin/" (15 characters)
    // gives "Enlace"; a directory longer than the executable leaves the whole executable.
    row.command = row.executable.substr(row.directory.size() <= row.executable.size() ? row.directory.size() : 0);
    row.process_id = process_id_value(service.process_id);
    row.version = version_of ? version_of(row.executable) : std::string();
    listing.rows.push_back(std::move(row));
  }
  return listing;
}

}  // namespace installer
