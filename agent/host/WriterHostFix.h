#pragma once
// WriterHostFix: the host writer of a FIX-type connection. The lead writer
// tests that the host can be reached, opens its acceptor's listening socket,
// watches the clients (closing an idle listener after a minute) and sleeps
// through the closed hours; a per-client writer connects for one client,
// starts the ReaderHostFix and relays the client's messages unchanged, with
// no presentation and no heartbeat. What it shares with the plain writer
// lives in HostWriterBase.
#include "agent/host/host_writer_base.h"

class WriterHostFix : public host::HostWriterBase {
 public:
  // nombre: "WriterHostFix"; the rest as HostWriterBase.
  WriterHostFix(const char* nombre, int indice, bool esMCAS, SharedSettings settings, QOL::Com_TCP* com);
  // Stops the thread if it still runs.
  ~WriterHostFix() override;

  // Test hook: seconds between two looks at an open listener (60 normally).
  // Call before iniciar.
  void set_watch_seconds(int seconds_count) { watch_seconds_ = seconds_count > 0 ? seconds_count : 60; }

  // interface_close: writes its trace and runs detener. Not from the writer's
  // own thread.
  int close() override;
  using host::HostWriterBase::close;

  int svc() override;

 protected:
  bool may_connect() override;
  void after_disconnect() override;

 private:
  // Steps of the thread; each returns false when the thread must end.
  bool connect_step(bool& primera_vez);
  bool reconnect_step();
  void leader_step();
  bool client_step();
  bool handover_step();
  void sleep_through_closed_hours();
  void finish();
  // Sends `len` bytes; -1 after disconnecting on failure.
  int send_block(const char* data_bytes, int len);

  int watch_seconds_ = 60;
  int errores_decola_ = 0;
};
