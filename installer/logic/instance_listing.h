#pragma once
// The installed instances as the installer's grid shows them, read from the
// service list that `wmic` prints (the services whose name holds "BEX"): one
// row per listed service, in list order, with its executable's directory and
// file name, the product version read from the executable without running
// it, and its process id. No limit on the number of rows. Pure apart from the
// version reader the caller passes; one thread.
#include <functional>
#include <string>
#include <vector>

namespace installer {

// One row of the grid.
struct InstanceRow {
  std::string name;        // "Nombre": the service name
  std::string alias;       // "Alias": the service's caption
  std::string directory;   // "Path": the executable's directory, with its trailing separator
  std::string command;     // "Comando": the executable's file name
  std::string version;     // "Versión": its product version
  long process_id = 0;     // "Proceso": 0 stopped, > 0 running, -1 a new row not installed yet
  std::string executable;  // full path of the executable, without quotes
};

// The six column titles, in grid order.
const std::vector<std::string>& grid_titles();

// The text of column `column` (0..5) of `row`.
std::string cell_text(const InstanceRow& row, int column);

struct InstanceListing {
  enum class Outcome {
    kListed,         // a table was read (it may hold no row)
    kNoInstances,    // the output is not a table: nothing matched
    kMissingColumn,  // a needed column title is missing
  };
  Outcome outcome = Outcome::kListed;
  int missing_column = 0;  // 1 Caption, 2 DisplayName, 3 Name, 4 PathName, 5 ProcessId
  std::vector<InstanceRow> rows;
};

// Reads the output of a `wmic` run that succeeded. `version_of` gives the
// product version of an executable path (it is called once per row, in row
// order).
InstanceListing read_instance_listing(const std::string& output,
                                      const std::function<std::string(const std::string&)>& version_of);

}  // namespace installer
