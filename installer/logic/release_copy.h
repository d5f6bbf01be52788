#pragma once
// Copying the release into an instance's bin directory (`copiar_archivos`):
// every file of the release folder (directories are passed over), except the
// instance's own files when the instance already has them: its settings
// ("ZURBEX.cfg"), its environments ("Ambientes.cfg") and its secrets
// ("ZURBEX.key"). Each file is written beside its destination and then
// renamed over it, so an instance never holds a half-copied program and a
// program that still runs keeps its own copy. One thread.
#include <functional>
#include <string>
#include <vector>

namespace installer {

// The files an instance keeps over the release's copies.
const std::vector<std::string>& instance_own_files();

struct CopyOutcome {
  bool ok = true;
  std::string failed_path;  // the file that could not be copied (when !ok)
  std::string error;        // why
};

// Copies the files of `source_folder` into `bin_directory`, in name order,
// calling `log` with "Copiando => SOURCE/NAME a DESTINATION/NAME" before
// each. Stops at the first file that cannot be copied.
CopyOutcome copiar_archivos(const std::string& source_folder, const std::string& bin_directory,
                            const std::function<void(const std::string&)>& log);

// Copies one file over `destination` the same way (mode of the source).
CopyOutcome copy_file_replacing(const std::string& source, const std::string& destination);

// Joins a directory and a name with one separator.
std::string join_path(const std::string& directory, const std::string& name);

}  // namespace installer
