// Daily rotation of the log file and the bounded history of rotated files.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "libqol-1.0/text_utils.h"
#include "platform/files.h"
#include "platform/process.h"
#include "qolLog.h"

namespace QOL {
namespace {

// Rotated files are NAME.ext.YYYYMMDD: the part after the last point starts
// with eight decimal digits.
bool has_date_suffix(const std::string& name) {
  // Only the part after the last point is tested, and only its first eight characters:
  // "ZURTEST.log.20240101.gz" and "ZURTEST.log.2024x" fail, "X.20240101abc" passes.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot - 1 < 8) return false;
  for (std::size_t i = dot + 1; i < dot + 9; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

void qolLog::reopen_if_gone() {
  // Runs from write_line at most once a second; nothing is done once closed or with no stream.
  if (archivo == nullptr || cerrado) return;
  // A file still at its path stays; standard error, the last resort, is
  // left as soon as the file can be opened again.
  if (archivo != stderr && platform::is_regular_file(ruta)) return;
  if (archivo != stderr) std::fclose(archivo);
  archivo = nullptr;
  make_log_folder();
  // On stderr this retries at every check; a failed open leaves the log there until a later check
  // succeeds.
  archivo = open_stream(ruta, platform::FileAccess::append);
  if (archivo == nullptr) {
    archivo = stderr;
    return;
  }
  const int f = fecha_proceso;
  std::fprintf(archivo, "*** REABIERTO(%s) - %s ***\n", ruta.c_str(), fecha_hora().c_str());
  std::fprintf(archivo, "%s %.2d/%.2d/%.4d    ***\n", "***    FECHA DE PROCESO", f % 100, f / 100 % 100, f / 10000);
  std::fprintf(stderr, "PID %05d => *** LOG REABIERTO %s ***\n", platform::current_process_id(), ruta.c_str());
}

// Runs from write_line when the clock's date differs from fecha_proceso. The old file is closed
// and moved to ruta plus the date being left, replacing any file of that name, then a new empty
// file is opened; with max_historicos 0 the file is emptied in place, with no leaving mark.
void qolLog::rebobinar() {
  if (archivo == nullptr) return;
  // The folder may have gone since the log was opened.
  make_log_folder();
  if (max_historicos != 0) std::fprintf(archivo, "*** REBOBINADO - %s ***\n", fecha_hora().c_str());

  if (archivo != stderr) {
    // After a failed close fecha_proceso is set at once, so later lines of that day append to the
    // same path instead of retrying.
    if (std::fclose(archivo) != 0) {
      // The stream is gone even when closing fails: go on appending to the
      // same path, and retry only at the next date change.
      std::string error = texto_error_sistema();
      archivo = open_stream(ruta, platform::FileAccess::append);
      if (archivo == nullptr) archivo = stderr;
      std::fprintf(archivo, "*** ERROR EN REBOBINADO [%s] ==>  CONTINUA MISMO ARCHIVO ***\n", error.c_str());
      fecha_proceso = today();
      return;
    }
  }
  archivo = nullptr;

  char date[16];
  // The name uses the date being left, zero-padded to eight digits: 20240314 gives ruta +
  // ".20240314".
  std::snprintf(date, sizeof date, "%08d", fecha_proceso.load());
  const std::string history_name = ruta + "." + date;
  int move_errno = 0;
  std::string move_error;
  if (max_historicos != 0) {
    if (platform::move_file_replace(ruta, history_name) == 0) {
      add_to_history(history_name);
      archivo = open_stream(ruta, platform::FileAccess::rewrite);
    } else {
      move_errno = platform::last_system_error();
      move_error = platform::error_text(move_errno);
      std::string error = texto_error_sistema();
      std::fprintf(stderr, "ERROR: ejecutando comando de rebobinado %s [%s]\n", fecha_hora().c_str(), error.c_str());
      archivo = open_stream(ruta, platform::FileAccess::append);
    }
  } else {
    archivo = open_stream(ruta, platform::FileAccess::rewrite);
  }
  if (archivo == nullptr) {
    std::string error = texto_error_sistema();
    std::fprintf(stderr, "PID %05ld =>NO SE PUDO ABRIR LOG %s, [%s]\n",
                 static_cast<long>(platform::current_process_id()), ruta.c_str(), error.c_str());
    // With no file the log writes to standard error; the next rotation or once-a-second check
    // tries the file again.
    archivo = stderr;
  }

  const std::string now = fecha_hora();
  std::fprintf(archivo, "*** REBOBINADO + %s ***\n", now.c_str());
  std::fprintf(stderr, "PID %05d => *** REBOBINADO - %s ***\n", platform::current_process_id(), now.c_str());
  fecha_proceso = today();
  std::fprintf(archivo, "%s %.2d/%.2d/%.4d    ***\n", "***    FECHA DE PROCESO", ahora.day, ahora.month, ahora.year);

  std::string build_date;
  std::string build_time;
  std::function<std::string()> parametros;
  {
    // The header is copied under header_lock and the provider is called outside it, so
    // set_daily_header may run on another thread.
    std::lock_guard<std::mutex> guard(header_lock);
    build_date = build_date_;
    build_time = build_time_;
    parametros = parametros_;
  }
  std::fprintf(archivo, "BUILD-DATE [%s-%s]\n", build_date.c_str(), build_time.c_str());
  std::fprintf(archivo, "%s \n", parametros ? parametros().c_str() : "");

  if (max_historicos != 0 && move_errno != 0) {
    std::fprintf(archivo, "*** REBOBINADO ERROR- ERRNO=%d [%s] CMD=(rename %s %s)***\n\n", move_errno,
                 move_error.c_str(), ruta.c_str(), history_name.c_str());
    std::fprintf(stderr, "PID %05d => *** REBOBINADO ERROR- ERRNO=%d [%s] CMD=(rename %s %s)***\n\n",
                 platform::current_process_id(), move_errno, move_error.c_str(), ruta.c_str(), history_name.c_str());
  }
}

// Adds `path` as newest, then tries size − max_historicos deletions from the oldest. An
// undeletable file is reported in the log, kept, and still uses up an attempt, so the history can
// exceed the limit; the newest is never tried while max_historicos is at least 1.
void qolLog::add_to_history(const std::string& path) {
  std::lock_guard<std::mutex> guard(history_lock);
  // A date seen again (clock set back) replaced its file: keep one entry, now the newest.
  historico.erase(std::remove(historico.begin(), historico.end(), path), historico.end());
  historico.push_back(path);
  const std::size_t keep = static_cast<std::size_t>(max_historicos);
  const std::size_t attempts = historico.size() > keep ? historico.size() - keep : 0;
  std::size_t index = 0;
  for (std::size_t attempt = 0; attempt < attempts && index < historico.size(); ++attempt) {
    if (platform::delete_file(historico[index]) == 0) {
      historico.erase(historico.begin() + static_cast<std::ptrdiff_t>(index));
      continue;
    }
    std::string error = texto_error_sistema();
    std::fprintf(output(), "PROBLEMAS DEPURANDO HISTORICO (SE IGNORA)=>NO ES POSIBLE BORRAR (%s) %s\n",
                 historico[index].c_str(), error.c_str());
    ++index;
  }
}

// Lists the log folder, keeps dated names starting with nombre_base and a point, sorts them so the
// dates run oldest first, and adds each through add_to_history, which trims as it goes: five dated
// files with max_historicos 3 lose the two oldest. The result counts files found, not kept.
int qolLog::max_unumlog() {
  {
    std::lock_guard<std::mutex> guard(history_lock);
    historico.clear();
  }
  std::vector<std::string> names;
  // An unlistable folder returns -1 with the history left empty.
  if (platform::list_directory(dir_raiz + "log", names) != 0) return -1;
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !has_date_suffix(n); }),
              names.end());
  std::sort(names.begin(), names.end());
  const std::string own_prefix = nombre_base + ".";
  int found = 0;
  for (const std::string& name : names) {
    if (name.compare(0, own_prefix.size(), own_prefix) != 0) continue;
    std::string path = dir_raiz + "log/" + name;
    add_to_history(path);
    std::fprintf(stderr, "qolLog::max_unumlog()=>%s PID=%d\n", path.c_str(), platform::current_process_id());
    ++found;
  }
  return found;
}

}  // namespace QOL
