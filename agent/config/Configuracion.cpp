/*
 * Keeps configuration in an ACE section store guarded by mutex_: text is imported line by line
 * from a file or a string, and values are then read and written by section and key. The store
 * opens lazily on open, load, load_text or crea_seccion, and opened_ records success; until then
 * get, get_int, set and get_names report a missing section. Each public call holds mutex_ only
 * around store access and writes to the log after releasing it. Section and key names pass through
 * name_spelling::to_store on the way in and from_store on the way out.
 */
#include "agent/config/Configuracion.h"

#include <cctype>
#include <climits>
#include <string>
#include <utility>

#include "agent/config/config_syntax.h"
#include "agent/config/name_spelling.h"
#include "libqol-1.0/log_line.h"
#include "qolLog.h"

namespace {

constexpr size_t kSectionMapSize = 16;
// Internal lookup codes from find_locked. get and get_int turn them into default values, and set
// turns both into -1.
constexpr int kMissingSection = -1;
constexpr int kMissingKey = -2;
// Shared by load, load_text and crea_seccion, so all three log the same line when the store cannot
// open.
constexpr const char kLoadOpenError[] = "Configuracion::load ERROR EN OPEN\n";

// Null names and paths become empty text for path building, logging and name conversion.
const char* text_of(const char* text) { return text != nullptr ? text : ""; }

// Decimal value of the leading digits (after blanks and an optional sign), as
// atoi reads it, but clamped to the int range instead of overflowing.
int leading_decimal(const std::string& text) {
  // Examples: "  +12abc" gives 12, "abc" gives 0, "99999999999" gives INT_MAX, and "-2147483648"
  // gives INT_MIN.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Accumulation stops just past INT_MAX+1, so a long string of digits cannot overflow long
    // long. Keeping INT_MAX+1 itself lets the negative case reach INT_MIN exactly.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

Configuracion::~Configuracion() = default;

// The caller holds mutex_. opened_ is set only on success, so a failed open is tried again on the
// next call.
int Configuracion::open_locked() {
  if (opened_) return 0;
  const int result = store_.open(kSectionMapSize);
  opened_ = result == 0;
  return result;
}

int Configuracion::open_store(const char* error_line) {
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result = open_locked();
  }
  if (result != 0) {
    log_line(trace(), 0, "%s", error_line);
  }
  return result;
}

int Configuracion::open() {
  log_line(trace(), 25, "Configuracion::open\n");
  return open_store("Configuracion::open ERROR EN OPEN\n");
}

int Configuracion::load(const char* archivo, const char* directory) {
  QOL::qolLog* log = trace();
  log_line(log, 25, "Configuracion::load \n");
  const int opened = open_store(kLoadOpenError);
  if (opened != 0) return opened;
  // A null directory gives "/archivo".
  const std::string path = std::string(text_of(directory)) + "/" + text_of(archivo);
  log_line(log, 25, "Configuracion::load %s/%s ...\n", text_of(directory), text_of(archivo));
  log_line(log, 25, "Configuracion::load importando archivo ...\n");
  std::unique_ptr<config_syntax::FileChunkReader> reader = config_syntax::FileChunkReader::open(path);
  if (!reader) {
    log_line(log, 0, "Configuracion::load ERROR no se puede abrir %s\n", path.c_str());
    log_line(log, 0, "Configuracion::load ERROR EN importando archivo\n");
    return -1;
  }
  // Returns the open failure code, -1 when the file cannot be opened, or otherwise the import
  // status.
  return import_and_report(*reader);
}

int Configuracion::load_text(std::string_view text_in) {
  const int opened = open_store(kLoadOpenError);
  if (opened != 0) return opened;
  config_syntax::TextChunkReader reader(text_in);
  return import_and_report(reader);
}

int Configuracion::import_and_report(config_syntax::ChunkReader& reader) {
  ImportResult result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keys stored before a failing line stay in the store, because import_lines writes as it goes
    // and returns at the first error.
    result = import_lines(reader);
  }
  QOL::qolLog* log = trace();
  if (result.status != 0) {
    log_line(log, 0, "Configuracion::load ERROR linea %u: %s\n", result.line, result.problem);
    log_line(log, 0, "Configuracion::load ERROR EN importando archivo\n");
    return result.status;
  }
  log_line(log, 25, "Configuracion::load importacion OK\n");
  return 0;
}

// A section line opens the section with the create flag and makes it current; key lines are stored
// in the current section. A key before any section is an error.
Configuracion::ImportResult Configuracion::import_lines(config_syntax::ChunkReader& reader) {
  using config_syntax::LineKind;
  ImportResult result;
  ACE_Configuration_Section_Key section;
  bool in_section = false;
  std::string chunk;
  while (reader.next(chunk)) {
    // Skipped lines are counted too, so result.line is the 1-based position of the chunk that
    // failed. A read failure reports the count of chunks read.
    ++result.line;
    const config_syntax::Line line = config_syntax::classify_line(chunk);
    switch (line.kind) {
      case LineKind::skip:
        break;
      case LineKind::error:
        result.status = -1;
        result.problem = line.problem;
        return result;
      case LineKind::section:
        if (store_.open_section(store_.root_section(), name_spelling::to_store(line.name).c_str(), 1, section) != 0) {
          result.status = -1;
          result.problem = "no se puede crear la seccion";
          return result;
        }
        in_section = true;
        break;
      case LineKind::key:
        if (!in_section) {
          result.status = -1;
          result.problem = "clave antes de la primera seccion";
          return result;
        }
        if (store_.set_string_value(section, name_spelling::to_store(line.name).c_str(),
                                    ACE_TString(line.value.c_str())) != 0) {
          result.status = -1;
          result.problem = "no se puede guardar la clave";
          return result;
        }
        break;
    }
  }
  if (reader.failed()) {
    result.status = -1;
    result.problem = "error de lectura";
  }
  return result;
}

// The caller holds mutex_. The open flag is 0, so a lookup never creates a section. Returns 0 when
// found, kMissingSection when the store is unopened or the section is absent, and kMissingKey when
// the key is absent.
int Configuracion::find_locked(const char* seccion, const char* clave, std::string& valor) {
  if (!opened_) return kMissingSection;
  ACE_Configuration_Section_Key section;
  if (store_.open_section(store_.root_section(), name_spelling::to_store(text_of(seccion)).c_str(), 0, section) != 0) {
    return kMissingSection;
  }
  ACE_TString value;
  if (store_.get_string_value(section, name_spelling::to_store(text_of(clave)).c_str(), value) != 0) {
    return kMissingKey;
  }
  valor.assign(value.c_str(), value.length());
  return 0;
}

std::string Configuracion::get(const char* seccion, const char* clave, bool is_empty) {
  QOL::qolLog* log = trace();
  log_line(log, 25, "Configuracion::get section=[%s] key=[%s]\n", text_of(seccion), text_of(clave));
  std::string valor;
  int found = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    found = find_locked(seccion, clave, valor);
  }
  // A missing section or key gives "" when is_empty is set and "0" otherwise, and the caller
  // cannot tell this from a stored value.
  if (found != 0) valor = is_empty ? "" : "0";
  if (log != nullptr) {
    if (found == kMissingSection) {
      log_line(log, 0, "Configuracion::get section=[%s] ERROR OPEN SECTION\n", text_of(seccion));
    } else if (found == kMissingKey) {
      log_line(log, 0, "Configuracion::get ERROR BUSCANDO => section=%s key=%s \n", text_of(seccion), text_of(clave));
    } else {
      log_line(log, 10, "Configuracion::get [%s]\n", valor.c_str());
    }
    log_line(log, 10, "Configuracion::get Result=[%s]\n", valor.c_str());
  }
  return valor;
}

int Configuracion::get_int(const char* seccion, const char* clave) {
  QOL::qolLog* log = trace();
  log_line(log, 25, "Configuracion::get_int section=%s key=%s\n", text_of(seccion), text_of(clave));
  std::string valor;
  int found = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    found = find_locked(seccion, clave, valor);
  }
  // Parsed like atoi but clamped. A missing value also gives 0, just like a stored "0".
  if (found == 0) return leading_decimal(valor);
  if (log != nullptr) {
    if (found == kMissingSection) {
      log_line(log, 0, "Configuracion::get section=%s ERROR OPEN SECTION\n", text_of(seccion));
    } else {
      log_line(log, 0, "Configuracion::get section=%s key=%s ERROR GET\n", text_of(seccion), text_of(clave));
    }
  }
  return 0;
}

int Configuracion::set(const char* seccion, const char* clave, const char* valor) {
  QOL::qolLog* log = trace();
  log_line(log, 25, "Configuracion::set section=%s key=%s value=%s\n", text_of(seccion), text_of(clave),
           text_of(valor));
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ACE_Configuration_Section_Key section;
    // set never opens the store and never creates a section. An unopened store and a missing
    // section give the same -1.
    if (!opened_ || store_.open_section(store_.root_section(), name_spelling::to_store(text_of(seccion)).c_str(), 0,
                                        section) != 0) {
      result = kMissingSection;
    } else if (valor == nullptr || !config_syntax::is_valid_name(text_of(clave)) ||
               store_.set_string_value(section, name_spelling::to_store(text_of(clave)).c_str(), ACE_TString(valor)) !=
                   0) {
      result = kMissingKey;
    }
  }
  if (result == kMissingSection) {
    log_line(log, 0, "Configuracion::set section=%s ERROR OPEN SECTION\n", text_of(seccion));
    return -1;
  }
  if (result == kMissingKey) {
    log_line(log, 0, "Configuracion::set Key=%s ERROR\n", text_of(clave));
    return -1;
  }
  return 0;
}

int Configuracion::crea_seccion(const char* seccion) {
  // Opens the store first, so a section can be created without any prior load.
  const int opened = open_store(kLoadOpenError);
  if (opened != 0) return opened;
  if (!config_syntax::is_valid_name(text_of(seccion))) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  ACE_Configuration_Section_Key section;
  // Returns the store's own result; a section that already exists is opened with the create flag.
  return store_.open_section(store_.root_section(), name_spelling::to_store(text_of(seccion)).c_str(), 1, section);
}

std::vector<std::string> Configuracion::get_names(const char* seccion) {
  QOL::qolLog* log = trace();
  log_line(log, 0, "Configuracion::get_names=>seccion=[%s]", text_of(seccion));
  std::vector<std::string> names;
  std::vector<int> types;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ACE_Configuration_Section_Key section;
    found = opened_ && store_.open_section(store_.root_section(), name_spelling::to_store(text_of(seccion)).c_str(), 0,
                                           section) == 0;
    ACE_TString name;
    ACE_Configuration::VALUETYPE type;
    // Enumerates by index until the store returns non-zero. Types are collected only for the log
    // lines.
    for (int index = 0; found && store_.enumerate_values(section, index, name, type) == 0; ++index) {
      names.push_back(name_spelling::from_store(std::string_view(name.c_str(), name.length())));
      types.push_back(static_cast<int>(type));
    }
  }
  if (log != nullptr) {
    if (!found) {
      log_line(log, 0, "Configuracion::get_names=>ERROR");
    } else {
      for (std::size_t i = 0; i < names.size(); ++i) {
        log_line(log, 10, "Configuracion::get_names=>clave=[%s] type=%d\n", names[i].c_str(), types[i]);
      }
      log_line(log, 10, "Configuracion::get_names=>elementos=%d\n", static_cast<int>(names.size()));
    }
  }
  // A missing section also gives an empty vector, and only the log tells it apart from an empty
  // section.
  return names;
}

void Configuracion::set_log(QOL::qolLog* log) {
  // log_change_ lets only one set_log at a time run its load, attach and store, so concurrent
  // replacements cannot interleave. Whatever attach_log leaves in current is published with a
  // release store.
  std::lock_guard<std::mutex> lock(log_change_);
  QOL::qolLog* current = log_.load(std::memory_order_acquire);
  QOL::attach_log(current, log);
  log_.store(current, std::memory_order_release);
}
