#pragma once
// The QuickFIX parts both fixpeer roles build the same way from the command
// line: session settings, an in-memory message store (sequence numbers live
// as long as the process) and file logs under --log. Owned by the run.
#include <quickfix/FileLog.h>
#include <quickfix/MessageStore.h>
#include <quickfix/SessionSettings.h>

#include "tools/fixpeer/settings.h"

namespace fixpeer {

struct EngineParts {
  explicit EngineParts(const Options& options) : settings(make_settings(options)), logs(options.log_dir) {}
  FIX::SessionSettings settings;
  FIX::MemoryStoreFactory store;
  FIX::FileLogFactory logs;
};

}  // namespace fixpeer
