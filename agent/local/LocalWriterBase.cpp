/*
 * Implements the life that both local session writers share. The constructor gives the ACE handler
 * its own RelayQueue. `open`, on the reactor thread, sets the socket up, names the session after
 * the client's port, and starts the reader and then the writer's thread; if any step fails it
 * closes the socket and queues a hang-up to the host writer. The writer's thread calls
 * read_deadlines once, waits for blocks with take_without_limit, which checks must_end and the
 * first-record guard every second, and writes through escribir or write_parts. detener, cut and
 * close_socket share socket_lock_, so a shutdown never reaches a closed handle.
 */
#include "agent/local/LocalWriterBase.h"

#include <ace/OS_NS_sys_socket.h>
#include <ace/OS_NS_sys_time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "agent/local/LocalReaderBase.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/record_cutter.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/relay_queue.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "platform/socket_send.h"
#include "platform/sockets.h"

namespace {

// Every write to the client gives up after this many time-outs in a row
// without a byte going out; the session then ends.
constexpr int kWriteAttempts = 10;
// Fallback in seconds for both TIMEOUT and TIME_QUEUE when the setting is zero or negative. The
// constructor also starts both deadlines at this value.
constexpr int kDefaultDeadline = 30;
// An idle writer looks at the session's state this often.
constexpr int kIdlePauseMs = 1000;

// Keeps only the low 32 bits of a pointer, for the %x fields of the QUEUES log line.
unsigned bajo32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// A time-out and a would-block both count as a stalled write worth another attempt. Any other
// socket error ends the write at once.
bool is_timeout(int error) {
  const platform::SocketError kind_name = platform::classify_socket_error(error);
  return kind_name == platform::SocketError::TimeOut || kind_name == platform::SocketError::WouldBlock;
}

}  // namespace

// settings_ falls back to a default-constructed Settings when none is given, so later reads such
// as settings_->timeout never go through a null pointer.
LocalWriterBase::LocalWriterBase(const char* kind_name, int rol, interface_conexion* conexion_host,
                                 interface_msg_queue* cola_host, int indice, SharedSettings settings,
                                 interface_msg_queue* cola_acceptor, bool esMCAS)
    : ACE_Svc_Handler<ACE_SOCK_Stream, ACE_MT_SYNCH>(nullptr, new relay::RelayQueue),
      conexion_host_(conexion_host),
      cola_host_(cola_host),
      cola_acceptor_(cola_acceptor),
      nombre_(kind_name),
      settings_(settings ? std::move(settings) : std::make_shared<const Settings>()),
      rol_(rol),
      indice_(indice),
      esMCAS_(esMCAS),
      timeout_s_(kDefaultDeadline),
      key_deadline_(kDefaultDeadline),
      kind_(kind_name) {
  delete_msg_queue_ = true;  // the RelayQueue given to the handler above
  log_line(st_wrk::instance().log, 75, "%s::%s ROL=%c\n", nombre_.c_str(), kind_, role_letter(rol_));
}

LocalWriterBase::~LocalWriterBase() = default;

void LocalWriterBase::stop_on_destroy() {
  QOL::qolLog* log = st_wrk::instance().log;
  log_line(log, 75, "%s::~%s\n", nombre_.c_str(), kind_);
  log_line(log, 15, "%s::~%s thr_count =%d ROL=%c\n", nombre_.c_str(), kind_, static_cast<int>(thr_count()),
           role_letter(rol_));
  // The reader is stopped and destroyed before the join. It holds pointers to handle_ and
  // session_, which end with this object.
  if (reader_) {
    reader_->detener();
    reader_.reset();
  }
  // Joins the thread when it has ended but was not waited for.
  wait();
}

void LocalWriterBase::prepare_socket(QOL::qolLog*) {}

int LocalWriterBase::open(void* arg) {
  // Stored before any thread starts, so close() on the writer's thread can read it without a lock.
  listener_ = static_cast<SessionEndListener*>(arg);
  // A writer made by the default constructor has no host side and is refused here, before the
  // socket is touched.
  if (!conexion_host_ || !cola_host_) return -1;
  st_wrk& w = st_wrk::instance();
  QOL::qolLog* log = w.log;
  // The handle is copied here, before the hooks run, because make_reader gives the reader the
  // address of handle_.
  handle_ = peer().get_handle();

  ACE_INET_Addr remote;
  peer().get_remote_addr(remote);
  char text_in[128] = "";
  remote.addr_to_string(text_in, sizeof text_in);
  log_line(log, 10, "%s::open %s ROL=%c", nombre_.c_str(), (std::string("Connection from ") + text_in).c_str(),
           role_letter(rol_));
  prepare_socket(log);
  // Water marks are set only when a positive high mark is configured; otherwise the queue keeps
  // the marks it already has.
  if (settings_->host_queue_buffer_high > 0) set_water_marks(msg_queue(), *settings_, log, nombre_.c_str());

  const int puerto = remote.get_port_number();
  log_line(log, 10, "%s::open H=%d ROL=%c Port=%d\n", nombre_.c_str(), static_cast<int>(handle_), role_letter(rol_),
           puerto);
  // Example: a client on port 51234 turns nombre_ "LocalWriter" into "LocalWriter51234", and both
  // id_ and the host writer's id become 51234.
  nombre_ += std::to_string(puerto);
  id_ = puerto;
  conexion_host_->asignar_id(puerto);

  reader_ = make_reader(puerto);
  if (reader_) {
    reader_->set_session(&session_);
    log_line(log, 10, "%s::%s", nombre_.c_str(), reader_->nombre().c_str());
    log_line(log, 10, "%s::%s=>QUEUES=%x %x ", nombre_.c_str(), reader_->nombre().c_str(),
             bajo32(cola_host_->getMsgQueue()), bajo32(msg_queue()));
  }
  // A reader that could not be made or could not start counts as a failure, the same as a thread
  // that would not activate. The error line is written only when a reader exists, because
  // make_reader logs its own failure.
  const bool reader = reader_ && reader_->iniciar() == 0;
  if (!reader || activate(THR_NEW_LWP | THR_JOINABLE, 1) == -1) {
    if (reader_)
      log_line(log, 0, "%s::open=>ERROR ACTIVANDO THREAD %s\n", nombre_.c_str(), texto_error_sistema().c_str());
    // The order matters. The shutdown makes the reader's blocking read return, then the reader is
    // stopped, and only then is the socket closed, so the handle number cannot be reused while the
    // reader still points at it.
    ACE_OS::shutdown(handle_, ACE_SHUTDOWN_BOTH);
    if (reader_) reader_->detener();
    reader_.reset();
    close_socket();
    // The host writer already serves this session: tell it to hang up.
    const ACE_Time_Value plazo = deadline_from_now(3);
    // A three-second deadline keeps a full host queue from holding the reactor thread.
    enqueue(cola_host_->getMsgQueue(), make_block(ACE_Message_Block::MB_HANGUP, nullptr, 0), &plazo);
    return -1;
  }
  // Blocks until the new thread calls thread_activated, as LocalWriterFix::svc does after setting
  // its water marks.
  wait_for_thread();
  return 0;
}

int LocalWriterBase::close(u_long) {
  // Runs on the writer's thread as it ends. The listener may only note the writer here, never
  // delete it.
  if (listener_) listener_->local_writer_ended(this);
  return 0;
}

void LocalWriterBase::detener() {
  // The flag is set first, so that must_end and the write retries in write_parts stop before the
  // hang-up and the shutdown wake the thread.
  detener_ = true;
  const ACE_Time_Value ahora = ACE_OS::gettimeofday();
  // A deadline of now means no waiting for room in a full queue. The detener_ flag and the
  // shutdown below end the thread either way.
  enqueue(msg_queue(), make_block(ACE_Message_Block::MB_HANGUP, nullptr, 0), &ahora);
  {
    std::lock_guard<std::mutex> guard(socket_lock_);
    // Shuts down only while the thread runs and the handle is valid. close_socket invalidates the
    // handle under the same lock, so a reused descriptor is never shut down.
    if (thr_count() > 0 && handle_ != ACE_INVALID_HANDLE) ACE_OS::shutdown(handle_, ACE_SHUTDOWN_BOTH);
  }
  // Joins the writer's thread, so this must not be called from that thread.
  wait();
}

void LocalWriterBase::cut() {
  std::lock_guard<std::mutex> guard(socket_lock_);
  if (thr_count() > 0 && handle_ != ACE_INVALID_HANDLE) ACE_OS::shutdown(handle_, ACE_SHUTDOWN_BOTH);
}

void LocalWriterBase::close_socket() {
  std::lock_guard<std::mutex> guard(socket_lock_);
  peer().close();
  handle_ = ACE_INVALID_HANDLE;
}

void LocalWriterBase::read_deadlines() {
  const int timeout = settings_->timeout;
  // Example: TIMEOUT=0 gives 30 s and TIMEOUT=5 gives 5 s. TIME_QUEUE goes into key_deadline_ by
  // the same rule.
  timeout_s_ = timeout > 0 ? timeout : kDefaultDeadline;
  const int time_queue = settings_->time_queue;
  key_deadline_ = time_queue > 0 ? time_queue : kDefaultDeadline;
}

bool LocalWriterBase::must_end() {
  return st_wrk::instance().stop || detener_ || fin_host_ || (reader_ && reader_->finished());
}

void LocalWriterBase::close_if_first_record_late() {
  // Once the first record has been seen, or the guard has fired, every later call returns at once.
  if (first_record_guard_done_ || !reader_) return;
  if (reader_->first_record_seen()) {
    first_record_guard_done_ = true;
    return;
  }
  std::chrono::steady_clock::time_point since;
  if (!reader_->reading_since(since)) return;  // the host side is not ready yet
  // Example: with timeout_s_ = 30, a reader that began reading at t and has seen no whole record
  // is cut soon after t+30 s, since this check runs at least once a second.
  if (std::chrono::steady_clock::now() - since < std::chrono::seconds(timeout_s_)) return;
  first_record_guard_done_ = true;
  log_line(st_wrk::instance().log, 0,
           "%s::svc()=>ERROR el cliente no envio su primer registro en %d segundos: se cierra la sesion\n",
           nombre_.c_str(), timeout_s_);
  std::lock_guard<std::mutex> guard(socket_lock_);
  // Only the receiving side is shut: the reader sees the end and finishes, while the writer's side
  // of the socket stays open.
  if (handle_ != ACE_INVALID_HANDLE) ACE_OS::shutdown(handle_, ACE_SHUTDOWN_READ);
}

bool LocalWriterBase::take_without_limit(ACE_Message_Block*& mb) {
  // Without a limit in effect: idle slices only look at the session state,
  // so that the end of the host side or a stop is never missed.
  for (;;) {
    close_if_first_record_late();
    // getq takes an absolute deadline, so each one-second slice is rebuilt from the current time.
    ACE_Time_Value plazo = ACE_OS::gettimeofday() + ACE_Time_Value(0, 1000 * kIdlePauseMs);
    if (getq(mb, &plazo) != -1) return true;
    // A slice with nothing queued fails with EWOULDBLOCK, which only means the slice was idle; any
    // other errno is a failure of the queue.
    if (errno != EWOULDBLOCK) {
      log_line(st_wrk::instance().log, 0, "%s::svc()=>ERROR DECOLANDO %s\n", nombre_.c_str(),
               texto_error_sistema().c_str());
      return false;
    }
    if (must_end()) return false;
  }
}

int LocalWriterBase::escribir(const unsigned char* data_bytes, size_t largo, bool two_blanks) {
  platform::ConstBuffer part{data_bytes, largo};
  return write_parts(&part, 1, two_blanks);
}

int LocalWriterBase::write_parts(platform::ConstBuffer* parts, size_t count, bool two_blanks) {
  QOL::qolLog* log = st_wrk::instance().log;
  const char* n = nombre_.c_str();
  // A relative time-out of timeout_s_, passed again to every attempt in the loop.
  const ACE_Time_Value plazo(timeout_s_);
  const std::shared_ptr<session_status::SessionEntry> status = session_.status();
  uint64_t records = 0, bytes = 0;
  // Records and bytes are counted before sending, because the loop below advances the parts in
  // place, and only when the session has a status entry.
  if (status) {
    records = records_written(parts, count);
    for (size_t i = 0; i < count; ++i) bytes += parts[i].size;
  }
  int in_a_row = 0;
  for (;;) {
    // A write that stalled part-way goes on from the first byte not sent; a
    // closed client is an error, never a signal.
    size_t sent = 0;
    const long rc = platform::send_exact_gathered(handle_, parts, count, &plazo, &sent);
    if (rc != -1) {
      if (status) status->count_to_client(records, bytes);
      return 0;
    }
    const int error = errno;
    // Skips the bytes already sent. Example: parts of 10 and 20 bytes with sent = 15 empty the
    // first part and leave 15 bytes of the second. The last part is never dropped, so count stays
    // at least 1.
    for (size_t left = sent; left > 0;) {
      const size_t in_part = std::min(left, parts->size);
      parts->data = static_cast<const unsigned char*>(parts->data) + in_part;
      parts->size -= in_part;
      left -= in_part;
      if (parts->size == 0 && count > 1) {
        ++parts;
        --count;
      }
    }
    // Once the host side has gone the session is over: what could not go
    // out within one TIMEOUT is not tried again.
    if (is_timeout(error) && !detener_ && !fin_host_ && !st_wrk::instance().stop) {
      // Any progress resets the count to 1, so the write gives up only after kWriteAttempts
      // attempts in a row that send no byte at all.
      in_a_row = sent > 0 ? 1 : in_a_row + 1;
      if (in_a_row < kWriteAttempts) {
        log_line(log, 0, "%s=>TIMEOUT EN ESCRITURA ..REINTENTANDO\n", n);
        continue;
      }
      log_line(log, 0, "%s=>TIMEOUT EN ESCRITURA SUPERO 10 REINTENTOS\n", n);
    }
    log_line(log, 0,
             two_blanks ? "%s::svc()=>ERROR ENVIANDO A H=%d  error=%d,%d\n"
                        : "%s::svc()=>ERROR ENVIANDO A H=%d error=%d,%d\n",
             n, static_cast<int>(handle_), static_cast<int>(rc), error);
    return -1;
  }
}

bool LocalWriterBase::report_unpacking_failure(block_packing::unpack_result rc, size_t limit_value) {
  QOL::qolLog* log = st_wrk::instance().log;
  const char* n = nombre_.c_str();
  switch (rc) {
    case block_packing::unpack_result::decipher_error:
      log_line(log, 0, "%s::Svc() ERROR EN DESENCRIPCION\n", n);
      return true;
    case block_packing::unpack_result::excessive_length:
      // The length reported is limit_value + 1, one past the largest unpacked block allowed.
      log_line(log, 0, "%s::Svc() ERROR EN DESCOMPRESION LARGO EXCESIVO %d\n", n, static_cast<int>(limit_value) + 1);
      return true;
    case block_packing::unpack_result::decompression_error:
      log_line(log, 0, "%s::Svc() ERROR EN DESCOMPRESION\n", n);
      return true;
    case block_packing::unpack_result::ok:
    case block_packing::unpack_result::heartbeat:
      break;
  }
  return false;
}

uint64_t LocalWriterBase::records_written(const platform::ConstBuffer* parts, size_t how_many) const {
  // Records (or whole blocks) as framed on the wire: each begins with its
  // length field, so walking the fields counts them without copying.
  uint64_t records = 0;
  for (size_t i = 0; i < how_many; ++i) {
    relay::RecordCutter cutter(static_cast<const unsigned char*>(parts[i].data), parts[i].size,
                               record_layout::kHeaderSize);
    for (relay::CutUnit unit = cutter.next(); unit.is_unit(); unit = cutter.next()) {
      // Only units the cutter reports as Record are counted; other unit kinds it yields are passed
      // over.
      if (unit.kind == relay::CutKind::Record) ++records;
    }
  }
  return records;
}
