#pragma once
// What a host writer needs of the host reader it starts on its socket (plain
// ReaderHost or FIX-type ReaderHostFix): stop it, and the local port of the
// socket it reads. The writer owns its reader.
#include <ace/Task.h>

namespace host {

class HostReaderTask : public ACE_Task<ACE_MT_SYNCH> {
 public:
  // Stops the thread and waits for it; 0.
  virtual int detener() = 0;
  virtual int puerto_local() const = 0;
};

}  // namespace host
