#include "agent/relay/queue_messages.h"

#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>

#include <cstring>
#include <new>

#include "agent/config/settings.h"
#include "agent/relay/relay_queue.h"
#include "libqol-1.0/text_utils.h"
#include "qolLog.h"

ACE_Message_Block* crear_bloque(ACE_Message_Block::ACE_Message_Type tipo, const void* datos, size_t largo) {
  ACE_Message_Block* mb = new (std::nothrow) ACE_Message_Block(largo, tipo);
  if (!mb) return nullptr;
  if (largo > 0 && (!mb->base() || mb->size() < largo)) {
    mb->release();
    return nullptr;
  }
  if (largo > 0 && datos) mb->copy(static_cast<const char*>(datos), largo);
  return mb;
}

int encolar(cola_mensajes* cola, ACE_Message_Block* mb, const ACE_Time_Value* plazo) {
  if (!mb) return -1;
  if (!cola) {
    soltar_lista(nullptr, mb);
    return -1;
  }
  ACE_Time_Value limite = plazo ? *plazo : ACE_Time_Value::zero;
  if (cola->enqueue_tail(mb, plazo ? &limite : nullptr) == -1) {
    soltar_lista(cola, mb);
    return -1;
  }
  return 0;
}

namespace {

// What a block counts for in the queue's byte count.
size_t memoria_en(RelayQueue* relevo, const ACE_Message_Block* mb) {
  return relevo ? RelayQueue::real_memory(mb) : mb->total_size();
}

}  // namespace

int encolar_lista(cola_mensajes* cola, ACE_Message_Block*& lista, const ACE_Time_Value* plazo) {
  if (!cola) return -1;
  RelayQueue* relevo = relay_queue_of(cola);
  while (lista) {
    const size_t alta = cola->high_water_mark();
    const size_t ocupado = cola->message_bytes();
    const size_t libre = ocupado < alta ? alta - ocupado : 0;
    ACE_Message_Block* ultimo = lista;
    size_t usado = memoria_en(relevo, ultimo);
    while (ultimo->next() && usado + memoria_en(relevo, ultimo->next()) <= libre) {
      ultimo = ultimo->next();
      usado += memoria_en(relevo, ultimo);
    }
    ACE_Message_Block* resto = ultimo->next();
    ultimo->next(nullptr);
    ACE_Time_Value limite = plazo ? *plazo : ACE_Time_Value::zero;
    if (cola->enqueue_tail(lista, plazo ? &limite : nullptr) == -1) {
      ultimo->next(resto);
      return -1;
    }
    lista = resto;
  }
  return 0;
}

ACE_Message_Block* bloque_para(cola_mensajes* cola, const void* datos, size_t largo) {
  RelayQueue* relevo = relay_queue_of(cola);
  if (!relevo) return crear_bloque(ACE_Message_Block::MB_DATA, datos, largo);
  ACE_Message_Block* mb = relevo->take_block(largo);
  if (mb && largo > 0 && datos) mb->copy(static_cast<const char*>(datos), largo);
  return mb;
}

void soltar_lista(cola_mensajes* cola, ACE_Message_Block* mb) {
  RelayQueue* relevo = relay_queue_of(cola);
  while (mb) {
    ACE_Message_Block* siguiente = mb->next();
    mb->next(nullptr);
    if (relevo)
      relevo->give_back(mb);
    else
      mb->release();
    mb = siguiente;
  }
}

bool ListaBloques::agregar(const void* datos, size_t largo) {
  ACE_Message_Block* mb = bloque_para(cola_, datos, largo);
  if (!mb) return false;
  if (ultimo_)
    ultimo_->next(mb);
  else
    primero_ = mb;
  ultimo_ = mb;
  ++cuantos_;
  return true;
}

ACE_Message_Block* ListaBloques::tomar() {
  ACE_Message_Block* lista = primero_;
  primero_ = ultimo_ = nullptr;
  cuantos_ = 0;
  return lista;
}

ACE_Time_Value plazo_desde_ahora(int segundos) { return ACE_OS::gettimeofday() + ACE_Time_Value(segundos); }

void fijar_marcas_agua(cola_mensajes* cola, const Settings& settings, QOL::qolLog* log, const char* nombre) {
  const int alta = settings.host_queue_buffer_high;
  if (alta >= 1) {
    cola->high_water_mark(static_cast<size_t>(alta));
    cola->low_water_mark(static_cast<size_t>(settings.host_queue_buffer_low));
  }
  if (log) {
    log->escribir(75, "%s::svc()=>iniciando con High %d Bytes\n", nombre, static_cast<int>(cola->high_water_mark()));
    log->escribir(75, "%s::svc()=>iniciando con Low %d Bytes\n", nombre, static_cast<int>(cola->low_water_mark()));
  }
}

void despertar_cola(cola_mensajes* cola, QOL::qolLog* log, const char* nombre) {
  if (log) log->escribir(300, "%s::desconectar()=>>getMsgQueue()->deactivate() ...\n", nombre);
  cola->deactivate();
  if (log) log->escribir(300, "%s::desconectar()=>>getMsgQueue()->pulse() ...\n", nombre);
  cola->pulse();
  // Waiters must get the queue's lock while it is still pulsed to see the
  // wake-up; give them a moment before the queue takes messages again.
  // Consumers still re-check their own flags after bounded waits.
  ACE_OS::sleep(ACE_Time_Value(0, 50 * 1000));
  if (log) log->escribir(300, "%s::desconectar()=>>getMsgQueue()->activate() ...\n", nombre);
  cola->activate();
}

std::array<unsigned char, 10> armar_primermsj(const unsigned char* primeros_datos) {
  std::array<unsigned char, 10> msj;
  std::memcpy(msj.data(), "00090", 5);
  ebcdic_a_ascii(primeros_datos + 4, msj.data() + 5, 4);
  msj[9] = '.';
  ascii_a_ebcdic(msj.data(), msj.data(), 10);
  return msj;
}
