#pragma once
// LocalReader: reads everything one local client sends and hands it to the
// client's host writer: first the `Primermsj` with the client's agent code,
// then every record on its own, or, in the "MCAS" role once the host has
// answered the presentation, whole records packed into compressed (and when
// asked, enciphered) agent blocks. At its end it tells the host writer
// (READERERROR while the host side is ready, then MB_HANGUP).
// Created, started, stopped and deleted by the client's LocalWriter.
#include <cstddef>

#include "agent/local/LocalReaderBase.h"

class ACE_Message_Block;
class DirectSend;
class LocalReader : public LocalReaderBase {
 public:
  // None of the pointers is owned. `socket` points to the LocalWriter's copy
  // of the client socket's handle, which stays open until this reader has
  // been stopped. `id` is the session id (the client's TCP port); `settings`
  // the agent's.
  LocalReader(interface_msg_queue* cola_host, const ACE_HANDLE* socket, int rol, interface_conexion* conexion_host,
              interface_msg_queue* cola_local, int indice, int id, SharedSettings settings);
  ~LocalReader() override;

  int svc() override;

 private:
  struct ClientSession;  // the thread's working state

  int turn(ClientSession& s);
  int leer(ClientSession& s);
  int send_first_message(ClientSession& s);
  int cut_records(ClientSession& s);
  int cut_into_block(ClientSession& s);
  int send_block(ClientSession& s);
  int drain_on_close(ClientSession& s);
  int enqueue_record(const unsigned char* data_bytes, size_t largo);
  // Hands the blocks (linked with next(); null: none) to the host writer in
  // one go: written straight to the host socket as far as the writer allows
  // it (`write_now`), the rest queued, waiting for room or (`wait_for_room`
  // false) failing at once when there is none. 0, or -1 with the blocks
  // released.
  int hand_over(ACE_Message_Block* blocks, bool write_now, bool wait_for_room);
  bool cancelled() const;

  const int indice_;
  DirectSend* const direct_;  // the host writer's direct side, when it has one
};
