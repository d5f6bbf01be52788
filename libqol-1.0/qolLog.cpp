// Creation, opening, closing and the writer thread of the log.
#include "qolLog.h"

#include <ace/Message_Block.h>

#include <cerrno>
#include <cstring>

#include "libqol-1.0/text_utils.h"
#include "platform/files.h"
#include "platform/process.h"

namespace QOL {
namespace {

const char kProcessDateMarker[] = "***    FECHA DE PROCESO";

// The log holds the traffic in clear at trace levels: the owner writes it,
// the owner's group may read it, nobody else gets in.
constexpr unsigned kLogDirectoryMode = 0750;
constexpr unsigned kLogFileMode = 0640;
// The length of kProcessDateMarker without its terminator (23 characters); strncmp compares only
// that prefix.
const std::size_t kProcessDateMarkerLength = 23;

// Process date (YYYYMMDD) from the first process-date line of an existing
// log file, or 0. Only a regular file is read (a device would never end),
// and never through a symbolic link.
int read_process_date(const std::string& path) {
  // A file mode of 0, because the file is only read.
  std::FILE* existing = platform::open_instance_stream(path, platform::FileAccess::read, 0);
  if (existing == nullptr) return 0;
  int date_text = 0;
  char line[260];
  // Only the first marker line counts. If that line is too short to hold a date, the result stays
  // 0.
  while (leer_linea(existing, line, sizeof line) >= 0) {
    if (std::strncmp(line, kProcessDateMarker, kProcessDateMarkerLength) != 0) continue;
    // The date (DD/MM/AAAA) follows the marker after one blank.
    if (std::strlen(line) >= kProcessDateMarkerLength + 1 + 10) {
      std::string date(line + kProcessDateMarkerLength + 1, 10);
      date_text = convertir_fecha("AAAAMMDD", "DD/MM/AAAA", date.c_str());
    }
    break;
  }
  std::fclose(existing);
  return date_text;
}

std::string root_directory(const char* root_variable) {
  // A null or empty root_variable falls back to the variable "tmp". An unset or empty value gives
  // "/tmp".
  const char* variable = (root_variable != nullptr && *root_variable != '\0') ? root_variable : "tmp";
  std::string root = variable_entorno(variable, "/tmp");
  if (root.empty()) root = "/tmp";
  return root;
}

}  // namespace

qolLog::qolLog(int max_history, int requested_mode) : max_historicos(max_history < 0 ? 0 : max_history) {
  // Per requested mode: normalised mode, writer thread, stdio buffering and queue water marks.
  struct ModeSettings {
    int modo;
    int asincronico;
    int buffering;
    std::size_t buffer_size;
    std::size_t high_water;  // 0: the queue's default
    std::size_t low_water;
  };
  // Indexed by requested_mode - 1. Rows 5 and 6 are threaded versions of modes 2 and 3 and report
  // modo 2 and 3. Row 4 is threaded and unbuffered, with a high-water mark of 1.
  static const ModeSettings kModes[] = {
      {1, 0, _IONBF, 0, 0, 0}, {2, 0, _IOFBF, 512, 0, 0},      {3, 0, _IOFBF, 8192, 0, 0},
      {4, 1, _IONBF, 0, 1, 0}, {2, 1, _IOFBF, 512, 384000, 0}, {3, 1, _IOFBF, 8192, 384000, 384000},
  };
  if (requested_mode == 0 || requested_mode > 6) requested_mode = 2;
  // A negative request keeps this row, so modo holds the negative value itself with a writer
  // thread and no buffering.
  ModeSettings settings = {requested_mode, 1, _IONBF, 0, 0, 0};  // negative: writer thread, unbuffered
  if (requested_mode > 0) settings = kModes[requested_mode - 1];
  modo = settings.modo;
  asincronico = settings.asincronico;
  modo_buffer = settings.buffering;
  tam_buffer = settings.buffer_size;
  const std::size_t high_water = settings.high_water;
  const std::size_t low_water = settings.low_water;
  // The buffer belongs to the log and is handed to setvbuf, so it must outlive the stream.
  if (tam_buffer > 0) buffer.reset(new char[tam_buffer]);
  if (high_water > 0) msg_queue()->high_water_mark(high_water);
  if (low_water > 0) msg_queue()->low_water_mark(low_water);
  std::fprintf(stderr, "MODO=%d\n", modo);
}

qolLog::~qolLog() { cierralog(); }

qolLog* qolLog::crear_log(const char* nombre, const char* extension, const char* root_variable, int max_historicos,
                          int requested_mode) {
  std::string root = root_directory(root_variable);
  platform::make_directory(root);  // a failure shows when the file is opened
  for (char& c : root) {
    if (c == '\\') c = '/';
  }
  // The root ends in exactly one '/': "C:\\data\\" becomes "C:/data/", and the log folder becomes
  // "C:/data/log".
  if (!root.empty() && root.back() == '/') root.pop_back();
  root += '/';
  std::string directory = root + "log";
  platform::make_directory(directory, kLogDirectoryMode);
  std::string path = directory + "/" + nombre_archivo(nombre != nullptr ? nombre : "");
  if (extension != nullptr && *extension != '\0') path += std::string(".") + extension;

  std::unique_ptr<qolLog> log(new qolLog(max_historicos, requested_mode));
  std::fprintf(stderr, "A abrir %s, %s\n", path.c_str(), root.c_str());
  // On failure the unique_ptr deletes the half-opened log, and its destructor runs cierralog.
  if (log->abrelog(path, root) != 0) return nullptr;
  return log.release();
}

std::FILE* qolLog::open_stream(const std::string& path, platform::FileAccess access) {
  std::FILE* file = platform::open_instance_stream(path, access, kLogFileMode);
  if (file == nullptr) return nullptr;
  // A setvbuf failure is only reported; the stream is used with its default buffering.
  if (std::setvbuf(file, buffer.get(), modo_buffer, tam_buffer) != 0) {
    std::fprintf(stderr, "problemas en setbuf!!!\n");
  }
  return file;
}

void qolLog::make_log_folder() {
  if (platform::make_directory(dir_raiz + "log", kLogDirectoryMode) != 0) {
    std::fprintf(stderr, "NO SE PUDO CREAR LA CARPETA DEL LOG %slog [%s]\n", dir_raiz.c_str(),
                 texto_error_sistema().c_str());
  }
}

void qolLog::close_stream() {
  if (archivo != nullptr && archivo != stderr) std::fclose(archivo);
  archivo = nullptr;
}

int qolLog::abrelog(const std::string& file_path, const std::string& root_dir) {
  fecha_proceso = 0;
  dir_raiz = root_dir;
  cerrado = false;
  // The date is read before the file is opened for append, so reopening an existing log keeps its
  // process date.
  fecha_proceso = read_process_date(file_path);

  std::FILE* file = open_stream(file_path, platform::FileAccess::append);
  if (file == nullptr) {
    // errno is sampled before texto_error_sistema and fprintf can change it. ELOOP marks a path
    // that is a symbolic link, which is refused.
    const bool link = errno == ELOOP;
    std::string error = texto_error_sistema();
    std::fprintf(stderr, "NO SE PUDO ABRIR LOG %s\n", file_path.c_str());
    std::fprintf(stderr, "ERROR=%s\n", error.c_str());
    if (link) std::fprintf(stderr, "%s es un enlace simbolico: el log no lo sigue\n", file_path.c_str());
    return -1;
  }
  std::fprintf(file, "*** INICIO(%s) ***\n", file_path.c_str());
  std::fprintf(file, "*** INICIO(%s) - %s ***\n", file_path.c_str(), fecha_hora().c_str());
  ruta = file_path;
  nombre_base = nombre_archivo(file_path);

  char date[32];
  if (fecha_proceso == 0) {
    ahora = platform::local_now();
    fecha_proceso = today();
    std::snprintf(date, sizeof date, "%.2d/%.2d/%.4d", ahora.day, ahora.month, ahora.year);
  } else {
    // fecha_proceso is AAAAMMDD: f % 100 is the day, f / 100 % 100 the month and f / 10000 the
    // year.
    int f = fecha_proceso;
    std::snprintf(date, sizeof date, "%.2d/%.2d/%.4d", f % 100, f / 100 % 100, f / 10000);
  }
  std::fprintf(file, "%s %10.10s    ***\n", kProcessDateMarker, date);

  archivo = file;
  // On -1 the file stays attached, so the later cierralog still writes the end line and closes it.
  if (max_unumlog() == -1) return -1;

  // The writer thread starts only in threaded modes, and only once archivo is set, since svc
  // writes to it.
  if (asincronico && activate(THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED, 1) == -1) {
    std::fprintf(stderr, "falla activate\n");
    std::fprintf(archivo, "falla activate***\n");
    return -1;
  }
  std::fprintf(stderr, "(%d)qolLog::abrelog => FIN\n", platform::current_process_id());
  return 0;
}

void qolLog::cierralog() {
  auto trace = [](int step) { std::fprintf(stderr, "cierralog %d\n", step); };
  trace(0);
  // The lock is held for the whole shutdown. cerrado makes a second call, such as the destructor
  // after an explicit close, do nothing.
  std::lock_guard<std::mutex> guard(lock);
  trace(1);
  if (!cerrado) {
    trace(2);
    if (asincronico && thr_count() > 0) {
      trace(3);
      ACE_Message_Block* hangup = new ACE_Message_Block(1, ACE_Message_Block::MB_HANGUP);
      trace(4);
      // The stop block queues behind the data already there, so svc writes those lines before it
      // stops.
      if (putq(hangup) == -1) {
        hangup->release();
        std::fprintf(stderr, "(%d)qolLog::cierralog =>ERROR putq\n", platform::current_process_id());
        // Without its stop block the writer thread ends when the queue closes.
        msg_queue()->deactivate();
      }
      trace(5);
      // Waits for the writer thread to return from svc.
      wait();
      trace(6);
      // From here producers are refused and write their lines themselves;
      // what they queued after the stop block is still written to the file.
      msg_queue()->deactivate();
      trace(7);
      ACE_Message_Queue<ACE_MT_SYNCH>::ITERATOR left(*msg_queue());
      // Data blocks queued after the stop block are written here on the closing thread. flush then
      // discards every block left in the queue.
      for (ACE_Message_Block* block = nullptr; left.next(block) != 0; left.advance()) {
        if (block->msg_type() == ACE_Message_Block::MB_DATA) process_block(block, false);
      }
      trace(8);
      msg_queue()->flush();
      trace(9);
    }
    trace(10);
    if (archivo != nullptr) {
      trace(11);
      std::fprintf(archivo, "*** FIN(%s) - %s ***\n", ruta.c_str(), fecha_hora().c_str());
      trace(12);
      close_stream();
      trace(13);
    }
    trace(14);
    cerrado = true;
    trace(15);
  }
  trace(16);
  trace(17);
}

int qolLog::svc() {
  for (;;) {
    ACE_Message_Block* block = nullptr;
    // -1 comes from a deactivated queue, which ends the thread even without a stop block.
    if (getq(block) == -1) return 0;
    if (block->msg_type() == ACE_Message_Block::MB_HANGUP) {
      block->release();
      std::fprintf(output(), "bajando thread ...\n");
      return 0;
    }
    process_block(block, true);
  }
}

void qolLog::set_daily_header(std::string build_date, std::string build_time, std::function<std::string()> parametros) {
  std::lock_guard<std::mutex> guard(header_lock);
  build_date_ = std::move(build_date);
  build_time_ = std::move(build_time);
  parametros_ = std::move(parametros);
}

std::vector<std::string> qolLog::getHistorico() const {
  std::lock_guard<std::mutex> guard(history_lock);
  return historico;
}

// Only the change to or from no log is traced; replacing one log by another writes neither line.
void attach_log(qolLog*& field, qolLog* fresh) {
  qolLog* anterior = field;
  field = fresh;
  if (anterior == nullptr && fresh != nullptr) fresh->escribir(99, "LOGGING ON...");
  if (anterior != nullptr && fresh == nullptr) anterior->escribir(99, "LOGGING OFF...");
}

}  // namespace QOL
