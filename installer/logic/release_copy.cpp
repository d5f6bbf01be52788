/*
 * Copies a release folder's non-directory entries into an instance's bin directory in sorted name
 * order. Any of instance_own_files already present there is skipped. copy_file_replacing writes
 * each file to ".NAME.copia" beside the target, gives it the source's mode and renames it over the
 * target. On any error it removes that temporary and reports the source path, and the first
 * failure ends the run.
 */
#include "installer/logic/release_copy.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace installer {

namespace fs = std::filesystem;

const std::vector<std::string>& instance_own_files() {
  static const std::vector<std::string> files = {"ZURBEX.cfg", "Ambientes.cfg", "ZURBEX.key"};
  return files;
}

std::string join_path(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  // Only a trailing '/' counts, so "/a/bin/" does not get a second one.
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

CopyOutcome copy_file_replacing(const std::string& source, const std::string& destination) {
  CopyOutcome outcome;
  const fs::path target(destination);
  // The temporary sits in the target's directory, so the rename stays within one filesystem;
  // "bin/Enlace" uses "bin/.Enlace.copia".
  const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".copia");
  std::error_code ec;
  const fs::perms mode = fs::status(source, ec).permissions();
  if (!ec) {
    // A leftover temporary is removed first; its error is cleared because a missing file is not a
    // failure.
    fs::remove(temporary, ec);
    ec.clear();
    fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
  }
  // replace sets exactly the source's bits, so a 0600 key stays 0600.
  if (!ec) fs::permissions(temporary, mode, fs::perm_options::replace, ec);
  if (!ec) fs::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    outcome.ok = false;
    outcome.failed_path = source;
    outcome.error = ec.message();
  }
  return outcome;
}

CopyOutcome copiar_archivos(const std::string& source_folder, const std::string& bin_directory,
                            const std::function<void(const std::string&)>& log) {
  CopyOutcome outcome;
  std::error_code ec;
  std::vector<std::string> names;
  // An iteration error ends listing and nothing is copied; failed_path is then the folder.
  for (fs::directory_iterator it(source_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_error;
    // A link to a file counts as that file; a directory or a link to one is passed over.
    if (it->is_directory(kind_error)) continue;
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    outcome.ok = false;
    outcome.failed_path = source_folder;
    outcome.error = ec.message();
    return outcome;
  }
  std::sort(names.begin(), names.end());
  const auto& own = instance_own_files();
  for (const auto& name : names) {
    const std::string destination = join_path(bin_directory, name);
    std::error_code exists_error;
    // An own file is copied only when the destination lacks it.
    if (std::find(own.begin(), own.end(), name) != own.end() && fs::exists(destination, exists_error)) continue;
    const std::string source = join_path(source_folder, name);
    if (log) log("Copiando => " + source + " a " + destination);
    outcome = copy_file_replacing(source, destination);
    // outcome holds the last file's result, so copying nothing returns the default ok.
    if (!outcome.ok) return outcome;
  }
  return outcome;
}

}  // namespace installer
