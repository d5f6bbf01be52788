#include "agent/relay/queue_messages.h"

#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>

#include <cstring>
#include <new>

#include "agent/config/settings.h"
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
    mb->release();
    return -1;
  }
  ACE_Time_Value limite = plazo ? *plazo : ACE_Time_Value::zero;
  if (cola->enqueue_tail(mb, plazo ? &limite : nullptr) == -1) {
    mb->release();
    return -1;
  }
  return 0;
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
