/*
 * Runs one TCP connection to a central host on a writer thread of its own, for the host writers
 * derived from it. iniciar starts the thread through ACE activate and waits until start_thread
 * marks it activated; detener disconnects, sets salir_, queues a hang-up block and joins. conectar
 * takes the next central address from selector_ip_, connects within TIMEOUT and hands the socket
 * to com_. desconectar and stop_reader share mtx_, so the descriptor is closed only once no reader
 * still reads it. take_block, nap and outside_hours check the stop flags in short slices, so a
 * stop request is seen within a fraction of a second.
 */
#include "agent/host/host_writer_base.h"

#include <ace/OS_NS_sys_socket.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/SOCK_Connector.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "agent/codec/channel_codec_pools.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/relay_queue.h"
#include "agent/relay/st_wrk.h"
#include "agent/relay/status_board.h"
#include "agent/relay/tcp_options.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "qolLog.h"

namespace host {

namespace {

// Longest single sleep in nap, so salir_ or the process-wide stop is noticed within 100 ms.
constexpr int kSliceMs = 100;
// Length of each dequeue wait in take_block; the heartbeat and the stop flags are checked between
// slices.
constexpr int kDequeueSliceMs = 250;
// How long detener and hang_up_client wait to queue their MB_HANGUP block before giving up.
constexpr int kHangUpSeconds = 3;
// Pause in open_listener after the listening socket fails to open, before it is closed again.
constexpr int kListenFailureSeconds = 5;

}  // namespace

// A null settings pointer becomes an empty Settings, so settings_ is never null; puerto_host_ is
// read from it here, which works because settings_ is declared and initialised first. A null name
// becomes "WriterHost", which also seeds nombre_ until asignar_id appends an id.
HostWriterBase::HostWriterBase(const char* nombre, int indice, bool esMCAS, SharedSettings settings, QOL::Com_TCP* com)
    : ACE_Task<ACE_MT_SYNCH>(nullptr, new relay::RelayQueue),
      settings_(settings ? std::move(settings) : std::make_shared<const Settings>()),
      com_(com),
      indice_(indice),
      puerto_host_(settings_->connection(indice).porttarget),
      esMCAS_(esMCAS),
      base_(nombre ? nombre : "WriterHost"),
      nombre_(base_),
      log_(st_wrk::instance().log) {
  // The queue was allocated in the base initialiser above; this ACE_Task flag makes the task
  // delete it on destruction.
  delete_msg_queue_ = true;  // the RelayQueue given to the task above
  // Without a given channel the writer makes a client-role Com_TCP with its own codec pools; com_
  // owns either one.
  if (!com_) com_.reset(new QOL::Com_TCP(QOL::Com::CLIENTE, std::make_unique<ChannelCodecPools>()));
}

HostWriterBase::~HostWriterBase() {
  // Joining first means the writer's thread no longer touches the reader, the socket or com_ when
  // they are torn down below.
  if (thr_count() > 0) wait();
  stop_reader(false);
  // The name is copied once for all the teardown traces that follow.
  const std::string n = nombre();
  {
    std::lock_guard<std::mutex> guard(mtx_);
    if (socket_.get_handle() != ACE_INVALID_HANDLE) {
      ACE_OS::shutdown(socket_.get_handle(), ACE_SHUTDOWN_BOTH);
      socket_.close();
    }
  }
  log_line(log(), 10, "%s::~%s=>delete com", n.c_str(), n.c_str());
  com_->set_log(nullptr);
  com_.reset();
  log_line(log(), 10, "%s::~%s", n.c_str(), n.c_str());
}

std::string HostWriterBase::nombre() const {
  std::lock_guard<std::mutex> guard(name_lock_);
  return nombre_;
}

// Rebuilds the cached copy only when id_ differs from the id it was made for: after asignar_id(7)
// with base "WriterHost", the next call copies "WriterHost7" once and later calls return the same
// buffer.
const char* HostWriterBase::thread_name() {
  const int id = id_.load();
  if (id != named_id_ || thread_name_.empty()) {
    thread_name_ = nombre();
    named_id_ = id;
  }
  return thread_name_.c_str();
}

int HostWriterBase::informar_conectado(int rol) {
  log_line(log(), 15, "%s::informar_conectado(%c)", nombre().c_str(), role_letter(rol));
  return 0;
}

int HostWriterBase::informar_desconectado(int rol) {
  log_line(log(), 15, "%s::informar_desconectado(%c)", nombre().c_str(), role_letter(rol));
  return 0;
}

int HostWriterBase::asignar_id(int id) {
  {
    std::lock_guard<std::mutex> guard(name_lock_);
    // Always rebuilt from base_, so repeated calls never stack ids: base "WriterHost" with id 3
    // gives "WriterHost3".
    nombre_ = base_ + std::to_string(id);
  }
  // The name first: whoever sees the new id finds the new name (thread_name).
  id_ = id;
  return 0;
}

int HostWriterBase::puerto_local() {
  std::lock_guard<std::mutex> guard(mtx_);
  // 0 when no reader is registered.
  return reader_ ? reader_->puerto_local() : 0;
}

int HostWriterBase::iniciar() {
  log_line(log(), 10, "%s::iniciar()...", nombre().c_str());
  // Re-applies the current id so nombre_ carries it before the thread starts; with id 0 the name
  // is the base plus "0".
  asignar_id(id_);
  before_start();
  // Cleared before activation so that a salir_ left set by an earlier detener does not end the new
  // thread at once.
  salir_ = false;
  if (activate(THR_NEW_LWP | THR_JOINABLE, 1) == -1) {
    log_line(log(), 0, "%s::iniciar()=>ERROR problemas iniciando thread", nombre().c_str());
    return -1;
  }
  // Blocks until the new thread calls thread_activated in start_thread, so the caller returns with
  // the writer running.
  wait_for_thread();
  return 0;
}

int HostWriterBase::close(u_long) { return 0; }

int HostWriterBase::detener() {
  const std::string n = nombre();
  log_line(log(), 15, "%s::detener >>> %d\n", n.c_str(), static_cast<int>(thr_count()));
  // Disconnecting first shuts the socket down and wakes the queue, so a thread blocked in a send
  // or a dequeue returns and can see salir_.
  desconectar();
  salir_ = true;
  // The MB_HANGUP block gives a thread waiting on the queue something to wake on; if it cannot be
  // made or queued within three seconds, the join still relies on the flags take_block polls.
  ACE_Message_Block* mb = make_block(ACE_Message_Block::MB_HANGUP, nullptr, 0);
  if (!mb) {
    log_line(log(), 0, "%s::detener() badalloc ERROR new Mb8 %s\n", n.c_str(), "sin memoria");
  } else {
    const ACE_Time_Value plazo = deadline_from_now(kHangUpSeconds);
    if (enqueue(msg_queue(), mb, &plazo) == -1) {
      log_line(log(), 10, "%s::detener()=> no es posible encolar thr_count()=%d\n", n.c_str(),
               static_cast<int>(thr_count()));
    }
  }
  log_line(log(), 10, "%s::detener()=> wait de thr_count()=%d\n", n.c_str(), static_cast<int>(thr_count()));
  // Returns only once the writer's thread has left svc.
  wait();
  log_line(log(), 10, "%s::detener()=> fin\n", n.c_str());
  return 0;
}

// A stop comes either from this writer's salir_ or from the process-wide stop flag.
bool HostWriterBase::stop_requested() const { return salir_ || st_wrk::instance().stop; }

bool HostWriterBase::outside_hours() const {
  const int64_t segundo = platform::wall_now().seconds;
  const int64_t seen = hours_seen_.load(std::memory_order_relaxed);
  // hours_seen_ packs the second and the answer: second 1000 outside the hours is stored as 2001,
  // so 2001/2 == 1000 and 2001&1 == 1 return true without asking hours_ again; -1 means nothing is
  // cached yet.
  if (seen >= 0 && seen / 2 == segundo) return (seen & 1) != 0;
  const bool outside = hours_.outside(segundos_desde_medianoche());
  // Relaxed order is enough because the cached value is a single self-contained word.
  hours_seen_.store(segundo * 2 + (outside ? 1 : 0), std::memory_order_relaxed);
  return outside;
}

// Sleeps in slices of at most kSliceMs and checks stop_requested before each: nap(250) sleeps 100,
// 100 and 50 ms unless a stop arrives, and returns true only when the full time has passed.
bool HostWriterBase::nap(int ms) {
  const auto limit_value = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < limit_value) {
    if (stop_requested()) return false;
    const auto rest =
        std::chrono::duration_cast<std::chrono::milliseconds>(limit_value - std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::min(rest, std::chrono::milliseconds(kSliceMs)));
  }
  return true;
}

void HostWriterBase::start_thread() {
  set_water_marks(msg_queue(), settings(), log(), nombre().c_str());
  // Releases the iniciar caller blocked in wait_for_thread.
  thread_activated();
  activo_ = true;
  hours_ = relay::WorkingHours{settings().starttime, settings().endtime};
  // Clears the cache so outside_hours recomputes with the hours just loaded.
  hours_seen_ = -1;
  log_line(log(), 10, "%s::svc() desde-hasta [%d-%d]...", nombre().c_str(), hours_.start, hours_.finish);
  if (!acceptor_2_) return;
  const int last_one = acceptor_2_->last_ip();
  // Starts the rotation at the address the acceptor reached last, or at 1 when that value lies
  // outside 1..kCentralAddresses.
  selector_ip_ = last_one >= 1 && last_one <= kCentralAddresses ? last_one : 1;
}

bool HostWriterBase::open_listener(const char* error) {
  // Expects acceptor_1_ to be set, so only the lead writer calls it.
  if (acceptor_1_->open() != -1) return true;
  const std::string n = nombre();
  log_line(log(), 0, "%s", error);
  desconectar();
  nap(kListenFailureSeconds * 1000);
  log_line(log(), 300, "%s::svc()=>se ejecuto desconectar ..\n", n.c_str());
  acceptor_1_->close();
  log_line(log(), 300, "%s::svc()=>se ejecuto acceptor_1.close ..\n", n.c_str());
  return false;
}

bool HostWriterBase::wait_for_reconnection() {
  const std::string n = nombre();
  // A writer without acceptor_1_ is a per-client writer: it sets salir_ and never reconnects, and
  // the log line only says whether the hours or the lost connection ended it.
  if (!acceptor_1_) {
    salir_ = true;
    if (st_wrk::instance().fuera_horario) {
      log_line(log(), 0, "%s::svc()=>saliendo por fuera de horario \n", n.c_str());
    } else {
      log_line(log(), 0, "%s::svc()=>saliendo perdida conexion al Host \n", n.c_str());
    }
    return false;
  }
  const int wait_hint = settings().treconexion;
  log_line(log(), 10, "%s::svc()=>esperando %d segundos (%s) para reconexion\n", n.c_str(), wait_hint,
           settings().section.c_str());
  // A stop requested while the lines above were written skips the sleep.
  if (salir_) return false;
  // A TRECONEXION below 1 means the next attempt follows at once.
  if (wait_hint >= 1) nap(wait_hint * 1000);
  // Both flags are checked again because nap may have ended early or run its full time.
  return !salir_ && !st_wrk::instance().stop;
}

void HostWriterBase::set_host_address() {
  const std::string n = nombre();
  static const char* const kKeys[] = {"IP_ZUR_1", "IP_ZUR_2", "IP_ZUR_3"};
  const int selector = selector_ip_;
  // A selector outside 1..kCentralAddresses falls back to 1.
  connected_selector_ = selector >= 1 && selector <= kCentralAddresses ? selector : 1;
  const char* clave = kKeys[connected_selector_ - 1];
  if (connected_selector_ == 2) {
    log_line(log(), 10, "%s::Ip secundaria es %s", n.c_str(), clave);
  } else if (connected_selector_ == 3) {
    log_line(log(), 10, "%s::Ip Tercera es %s", n.c_str(), clave);
  } else {
    log_line(log(), 10, "%s:: Ip principal es %s", n.c_str(), clave);
  }
  // Advances the rotation for the next attempt: with three addresses, 1 gives 2, 2 gives 3, and 3
  // gives 1 (3 % 3 + 1).
  selector_ip_ = connected_selector_ % kCentralAddresses + 1;
  const std::string& host = settings().ip_zur[connected_selector_ - 1];
  const int puerto = puerto_host_;
  // Every address uses the same PORTTARGET port; only the host changes.
  direccion_host_.set(static_cast<u_short>(puerto), host.c_str());
  log_line(log(), 10, "%s::set_host_address=>dir_host=[%s:%d]\n", n.c_str(), host.c_str(), puerto);
}

// The caller must hold mtx_. Shutting down the read side makes a reader blocked on this descriptor
// return without the descriptor being closed.
void HostWriterBase::shut_down_locked(const char* n, const char* read_trace, const char* write_trace) {
  const ACE_HANDLE h = socket_.get_handle();
  ACE_OS::shutdown(h, ACE_SHUTDOWN_READ);
  log_line(log(), 300, read_trace, n);
  ACE_OS::shutdown(h, ACE_SHUTDOWN_WRITE);
  log_line(log(), 300, write_trace, n);
}

bool HostWriterBase::may_connect() {
  if (!st_wrk::instance().stop) return true;
  salir_ = true;
  return false;
}

int HostWriterBase::conectar() {
  const std::string current_name = nombre();
  const char* n = current_name.c_str();
  log_line(log(), 10, "%s::conectar()...", n);
  // A refusal by the hook returns -1 before the address rotation advances.
  if (!may_connect()) return -1;
  // Every attempt that gets this far, failed or not, moves selector_ip_ on to the next address.
  set_host_address();
  {
    // A socket left open by a reader that has since stopped is closed now.
    std::lock_guard<std::mutex> guard(mtx_);
    if (socket_.get_handle() != ACE_INVALID_HANDLE) socket_.close();
  }
  // The connect is bounded by TIMEOUT: an address that drops our packets must
  // not hold the writer (and a stop request) for minutes.
  timeout_s_ = settings().timeout;
  // A TIMEOUT below 1 becomes 30 seconds; the stored value also bounds each send_to_host.
  const int seconds_count = timeout_s_ >= 1 ? timeout_s_ : 30;
  ACE_Time_Value limit_value(seconds_count);
  ACE_SOCK_Connector connector;
  if (connector.connect(socket_, direccion_host_, &limit_value) == -1) {
    log_line(log(), 0, "%s::conectar()=>ERROR - host remoto no responde %s", n, texto_error_sistema().c_str());
    log_line(log(), 300, "%s::conectar() RC=-1", n);
    {
      std::lock_guard<std::mutex> guard(mtx_);
      if (socket_.get_handle() != ACE_INVALID_HANDLE) {
        shut_down_locked(n, "%s::conectar() close_reader", "%s::conectar() close_writer");
        if (socket_.close() == -1) {
          log_line(log(), 0, "%s::conectar()=>ERROR %s", n, texto_error_sistema().c_str());
          log_line(log(), 300, "%s::conectar() limpiar errno", n);
        }
        log_line(log(), 300, "%s::conectar() close", n);
      }
      errno = 0;
    }
    conectado_ = false;
    log_line(log(), 300, "%s::conectar() conectado.sesion false", n);
    return -1;
  }
  // Puts the connected stream back in blocking mode for the channel's reads and sends.
  socket_.disable(ACE_NONBLOCK);
  log_line(log(), 10, "%s::conectar()=>HANDLE=%d Port=%d\n", n, static_cast<int>(socket_.get_handle()),
           direccion_host_.get_port_number());
  apply_socket_options(n);
  char text_in[64] = {};
  direccion_host_.get_host_addr(text_in, sizeof text_in);
  log_line(log(), 10, "%s::conectar()=>conexion establecida REM-DIR=[%s:%d]\n", n, text_in,
           direccion_host_.get_port_number());
  // Publishes the reached address and port on this connection's status-board slot.
  session_status::StatusBoard::instance().set_slot_central(indice_, central_text());
  com_->set_name(n);
  com_->set_socket(&socket_);
  if (settings().debug_comm > 0) com_->set_log(log());
  // Set only after com_ holds the socket, so listo and take_block do not see a connection before
  // its channel is ready.
  conectado_ = true;
  return 0;
}

void HostWriterBase::apply_socket_options(const char* n) {
  const ACE_HANDLE h = socket_.get_handle();
  const char* s = settings().section.c_str();
  const TcpSettings& tcp = settings().tcp;
  SetTcpOption(h, "TCP_SNDBUF", tcp.sndbuf, s, log());
  SetTcpOption(h, "TCP_RCVBUF", tcp.rcvbuf, s, log());
  const std::string keepalive = tcp.keepalive.value_or("");
  log_line(log(), 10, "%s::conectar()=>TCP_KEEPALIVE=%s\n", n, keepalive.c_str());
  // Keepalive is set only when the value parses to a nonzero number; a missing, empty or "0" value
  // leaves it alone.
  if (std::atoi(keepalive.c_str()) != 0) SetKeepaliveOptions(h, tcp, log());
  const std::pair<const char*, const std::optional<std::string>*> options[] = {
      {"TCP_NODELAY", &tcp.nodelay},
      {"TCP_KEEPIDLE", &tcp.keepidle},
      {"TCP_KEEPINTVL", &tcp.keepintvl},
      {"TCP_KEEPCNT", &tcp.keepcnt},
  };
  // The same rule holds for each option: a TCP_NODELAY of "1" is applied, while "0" or a missing
  // value is only logged.
  for (const auto& [option, setting] : options) {
    const std::string valor = setting->value_or("");
    if (std::atoi(valor.c_str()) != 0) {
      SetTcpOption(h, option, *setting, s, log());
    } else {
      log_line(log(), 10, "%s::conectar()=>sin %s=%s\n", n, option, valor.c_str());
    }
  }
  // Subclasses opt in to reading back the buffer sizes the socket ended up with.
  if (!trace_buffers()) return;
  int rcv = 0, snd = 0;
  platform::get_socket_option(h, platform::SocketOption::ReceiveBuffer, &rcv);
  platform::get_socket_option(h, platform::SocketOption::SendBuffer, &snd);
  log_line(log(), 10, "%s::conectar()=>SO_RCVBUF=%d\n", n, rcv);
  log_line(log(), 10, "%s::conectar()=>SO_SNDBUF=%d\n", n, snd);
}

int HostWriterBase::desconectar() {
  const std::string current_name = nombre();
  const char* n = current_name.c_str();
  log_line(log(), 10, "%s::desconectar()...", n);
  {
    std::lock_guard<std::mutex> guard(mtx_);
    log_line(log(), 300, "%s::desconectar()=>>mtx_aquire ...\n", n);
    if (socket_.get_handle() != ACE_INVALID_HANDLE) {
      shut_down_locked(n, "%s::desconectar()=>>close_reader ...\n", "%s::desconectar()=>>close_writer ...\n");
      // While a reader lives the descriptor stays open (shut down, so the
      // reader's read returns): closing it now could let another connection
      // reuse the number under the reader. stop_reader closes it.
      if (!reader_) {
        socket_.close();
        log_line(log(), 300, "%s::desconectar()=>>close ...\n", n);
      }
    }
    // Both flags drop under mtx_, so listo turns false together with the socket shutdown.
    conectado_ = false;
    sesion_lista_ = false;
    log_line(log(), 300, "%s::desconectar()=>>mtx release ...\n", n);
  }
  // Wakes a thread blocked on the queue so that it sees conectado_ false.
  wake_queue(msg_queue(), log(), n);
  log_line(log(), 10, "%s::desconectar()=>FIN", n);
  after_disconnect();
  // A per-client writer goes inactive, so its take_block returns ESHUTDOWN; the lead writer stays
  // active so it can reconnect.
  if (!acceptor_1_) activo_ = false;
  return 0;
}

void HostWriterBase::set_reader(std::unique_ptr<HostReaderTask> reader) {
  std::lock_guard<std::mutex> guard(mtx_);
  reader_ = std::move(reader);
}

bool HostWriterBase::has_reader() {
  std::lock_guard<std::mutex> guard(mtx_);
  return reader_ != nullptr;
}

void HostWriterBase::stop_reader(bool trace) {
  HostReaderTask* reader = nullptr;
  {
    std::lock_guard<std::mutex> guard(mtx_);
    reader = reader_.get();
  }
  // detener is called without holding mtx_, so desconectar on another thread can still take the
  // lock meanwhile.
  if (!reader) return;
  const std::string n = nombre();
  if (trace) log_line(log(), 300, "%s::svc()=>>reader detener ...\n", n.c_str());
  // The reader stays registered while it stops, so that a desconectar from
  // another thread meanwhile still leaves the descriptor open under it.
  reader->detener();
  std::unique_ptr<HostReaderTask> finished;
  {
    std::lock_guard<std::mutex> guard(mtx_);
    finished = std::move(reader_);
    // Closes the socket here only when no connection is live, because desconectar left it open for
    // the reader; a connected socket is kept.
    if (!conectado_ && socket_.get_handle() != ACE_INVALID_HANDLE) {
      socket_.close();
      log_line(log(), 300, "%s::desconectar()=>>close ...\n", n.c_str());
    }
  }
  if (trace) log_line(log(), 300, "%s::svc()=>>reader delete ...\n", n.c_str());
  // The reader is destroyed only after mtx_ has been released.
  finished.reset();
  if (trace) log_line(log(), 300, "%s::svc()=>>reader =0 ...\n", n.c_str());
}

int HostWriterBase::send_to_host(const char* data_bytes, int len) {
  // Sets the buffer and both channel modes on every call, then sends with the TIMEOUT stored by
  // the last conectar.
  com_->set_puntero(data_bytes, len, 0);
  com_->set_compression_mode('0');
  com_->set_cipher_mode('0');
  return com_->enviar(1, timeout_s_);
}

int HostWriterBase::take_block(ACE_Message_Block*& mb, int latido_seg) {
  using Clock = std::chrono::steady_clock;
  // Heartbeat deadline: with latido_seg 30, about 30 s of empty slices returns EWOULDBLOCK; 0 or
  // less disables it.
  const Clock::time_point heartbeat = Clock::now() + std::chrono::seconds(latido_seg);
  for (;;) {
    // Short slices: the queue's wake-up (deactivate, pulse, activate) can be
    // missed by a waiter that gets the lock only after the re-activation, so
    // the flags are looked at again after every slice.
    ACE_Time_Value limit_value = ACE_OS::gettimeofday() + ACE_Time_Value(0, kDequeueSliceMs * 1000);
    if (msg_queue()->dequeue_head(mb, &limit_value) != -1) return 0;
    // Any failure other than a slice timing out is passed on with the queue's errno.
    if (errno != EWOULDBLOCK) return -1;
    if (latido_seg > 0 && Clock::now() >= heartbeat) {
      errno = EWOULDBLOCK;
      return -1;
    }
    // Checked after the heartbeat, so a disconnected or stopping writer leaves with ESHUTDOWN
    // within about one slice.
    if (salir_ || !activo_ || !conectado_ || st_wrk::instance().stop) {
      errno = ESHUTDOWN;
      return -1;
    }
  }
}

void HostWriterBase::hang_up_client(const char* n) {
  log_line(log(), 300, "%s::svc()=>>acceptor_2 desconectar ...\n", n);
  message_queue* cola = cola_lw_ ? cola_lw_->getMsgQueue() : nullptr;
  // id_ 0 means the local writer never reported its id; the hang-up is then skipped and only
  // logged.
  if (id_ != 0) {
    if (cola) {
      log_line(log(), 10, "%s::detener()=> puntero desactivado LW %lu \n", n, reinterpret_cast<unsigned long>(cola));
    } else {
      log_line(log(), 10, "%s::detener()=> puntero  es null LW\n", n);
    }
    ACE_Message_Block* mb = make_block(ACE_Message_Block::MB_HANGUP, nullptr, 0);
    const ACE_Time_Value plazo = deadline_from_now(kHangUpSeconds);
    // Failing to make the block or to queue it within three seconds is only logged; the session
    // still ends below.
    if (!mb || enqueue(cola, mb, &plazo) == -1) log_line(log(), 10, "%s::detener()=> no es posible encolar LW\n", n);
  } else {
    log_line(log(), 0, "%s::detener()=> ERROR LocalWriter no informó el ID\n", n);
  }
  // The acceptor destroys this writer once its thread has ended; nothing of
  // the object is touched after this call.
  acceptor_2_->desconectar(this);
  log_line(log(), 300, "%s::svc()=>>acceptor_2 desconectar finalizo ...\n", n);
}

std::string HostWriterBase::central_text() const {
  char text_in[64] = {};
  direccion_host_.get_host_addr(text_in, sizeof text_in);
  // Formats direccion_host_ as host address, a colon and the port, for both the status board and
  // the session line.
  return std::string(text_in) + ":" + std::to_string(direccion_host_.get_port_number());
}

void HostWriterBase::note_session_central() {
  const auto status = session_->status();
  // central_noted_ makes this happen once per writer; while the session has no status object,
  // nothing is set and a later call tries again.
  if (status && !central_noted_) {
    status->set_central(central_text());
    central_noted_ = true;
  }
}

}  // namespace host
