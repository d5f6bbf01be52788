// Enlace: the agent's entry. Finds the instance root from the executable's
// path, builds the version text, and hands over to Process::ejecutar.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/relay/st_wrk.h"
#include "agent/service/Process.h"
#include "agent/service/settings_check.h"
#include "agent/service/status_server.h"
#include "libqol-1.0/text_utils.h"
#include "platform/allocator.h"
#include "platform/executable.h"
#include "platform/file_size_limit.h"
#include "platform/process.h"

using service::leer_version;
using service::older_version;
using service::Process;
using service::version_build;
using service::version_mayor;
using service::version_revision;

namespace {

// Arenas the allocator keeps for all threads: each session has four, and each
// would otherwise keep an arena of its own long after the session.
constexpr int kAllocatorArenas = 2;

// Position of the last '/' or '\' of a text, -1 when there is none.
int last_separator(const std::string& text_in) {
  const size_t pos = text_in.find_last_of("/\\");
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

// "Enlace --check [BIN-DIR]": checks the settings of the instance in BIN-DIR
// (by default the one this executable belongs to) and says what it found.
int check_settings(int argc, char* argv[]) {
  if (argc > 3) {
    std::fprintf(stderr, "Uso: %s --check [directorio bin de la instancia]\n", argv[0]);
    return 2;
  }
  std::string bin = argc == 3 ? argv[2] : platform::executable_path();
  if (argc < 3) {
    const int cut = last_separator(bin);
    bin = cut < 0 ? "." : bin.substr(0, static_cast<size_t>(cut));
  }
  leer_version(platform::executable_path().c_str());
  char version[64];
  std::snprintf(version, sizeof version, "%d.%d.%d.%d", version_mayor, older_version, version_build, version_revision);
  const service::settings_check::Result result = service::settings_check::check_instance(bin, version);
  std::fputs(service::settings_check::format(result).c_str(), stdout);
  return result.errors() > 0 ? 1 : 0;
}

// "Enlace --status [BIN-DIR] [--prometheus]": what the running agent of the
// instance in BIN-DIR (by default this executable's) is doing.
int show_status(int argc, char* argv[]) {
  std::string bin, format = "table";
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--prometheus") == 0) {
      format = "prometheus";
    } else if (bin.empty() && argv[i][0] != '-') {
      bin = argv[i];
    } else {
      std::fprintf(stderr, "Uso: %s --status [directorio bin de la instancia] [--prometheus]\n", argv[0]);
      return 2;
    }
  }
  if (bin.empty()) {
    bin = platform::executable_path();
    const int cut = last_separator(bin);
    bin = cut < 0 ? "." : bin.substr(0, static_cast<size_t>(cut));
  }
  while (bin.size() > 1 && bin.back() == '/') bin.pop_back();
  const int cut = last_separator(bin);
  const std::string root = cut < 0 ? "." : (cut == 0 ? "/" : bin.substr(0, static_cast<size_t>(cut)));
  std::string text, error;
  if (!status_socket::read_status(status_socket::path_for_root(root), format, text, error)) {
    std::fprintf(stderr, "Enlace --status: %s\n", error.c_str());
    return 1;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before any secret is read: a core file would hold the deployment's
  // secrets and the session keys.
  if (platform::disable_core_dumps() != 0) {
    std::fprintf(stderr, "AVISO: no se pudieron desactivar los volcados de memoria (core)\n");
  }
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) return check_settings(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--status") == 0) return show_status(argc, argv);
  // Before any thread: a session's memory returns to the system when it ends,
  // and a log that cannot grow fails its writes instead of ending the process.
  platform::tune_allocator(kAllocatorArenas);
  platform::keep_running_past_file_size_limit();
  std::fprintf(stderr, "Argv[0]=%s\n", argv[0]);
  // The instance is found from where the executable lies, as the system
  // knows it: argv[0] is whatever the starter chose ("./Enlace", a bare name
  // found in PATH...). argv[0] serves only when the system cannot tell.
  const std::string own = platform::executable_path();
  const std::string first = own.empty() ? argv[0] : own;
  const int cut = last_separator(first);
  std::fprintf(stderr, "Antes de ultimo=%d\n", cut);
  std::string directory;
  std::string program = first;
  if (cut < 0) {
    char actual[301] = {};
    if (!::getcwd(actual, sizeof actual)) actual[0] = '\0';
    directory = actual;
  } else {
    std::fprintf(stderr, "Antes de auxiliar=%d\n", cut);
    directory = first.substr(0, static_cast<size_t>(cut));
    // A relative directory would stop naming the instance once the start-up
    // makes the root the current directory: anchor it where we started.
    if (!directory.empty() && directory[0] != '/') {
      char actual[4096] = {};
      if (::getcwd(actual, sizeof actual)) directory = std::string(actual) + "/" + directory;
    }
    program = first.substr(static_cast<size_t>(cut) + 1);
  }
  // From here on the program's name is the bare file name.
  if (std::strlen(argv[0]) >= program.size()) std::memmove(argv[0], program.c_str(), program.size() + 1);
  std::fprintf(stderr, "Antes del GetFileVersion\n");
  leer_version(first.c_str());
  std::fprintf(stderr, "Despues del GetFileVersion\n");

  st_wrk& w = st_wrk::instance();
  char verinfo[300];
  std::snprintf(verinfo, sizeof verinfo, "%s\\%s;%s,%s;%d.%d.%d.%d;%s", directory.c_str(), program.c_str(), __DATE__,
                __TIME__, version_mayor, older_version, version_build, version_revision,
                variable_entorno("COMPUTERNAME", "Unknown").c_str());
  w.verinfo = verinfo;
  std::fprintf(stderr, "VerInfo=(%s)\n", verinfo);

  const int root_cut = last_separator(directory);
  const std::string root_dir = root_cut < 0 ? directory : directory.substr(0, static_cast<size_t>(root_cut));
  const std::string assignment = "ZURROOTDIR=" + root_dir;
  std::fprintf(stderr, "PutEnv=(%s)\n", assignment.c_str());
  ::setenv("ZURROOTDIR", root_dir.c_str(), 1);

  for (int i = 0; i < argc; ++i) std::fprintf(stderr, "parametro %d => (%s)\n", i, argv[i]);

  w.product = "ZURBEX";
  w.program = program;
  w.service_name_text = argc > 1 ? argv[1] : "ZURBEX";
  // Keeping the system awake needs nothing on this platform.

  const int rc =
      Process::instance().ejecutar(argc, argv, w.service_name_text.c_str(), "ZURBEX.cfg", "ZURBEX", __DATE__, __TIME__);
  st_wrk::cerrar();
  return rc;
}
