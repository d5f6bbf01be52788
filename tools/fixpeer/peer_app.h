#pragma once
// The QuickFIX application of both fixpeer roles: every session and admin
// event goes into the journal; as the host it answers orders with execution
// reports (and drops the connection on a DROP order); as the client it
// records the reports it gets. QuickFIX calls it on its own threads.
#include <quickfix/Application.h>

#include "tools/fixpeer/journal.h"

namespace fixpeer {

class PeerApp : public FIX::Application {
 public:
  PeerApp(Journal& journal, bool host) : journal_(journal), host_(host) {}

  void onCreate(const FIX::SessionID&) override {}
  void onLogon(const FIX::SessionID&) override;
  void onLogout(const FIX::SessionID&) override;
  void toAdmin(FIX::Message& message, const FIX::SessionID&) override;
  void toApp(FIX::Message&, const FIX::SessionID&) throw(FIX::DoNotSend) override {}
  void fromAdmin(const FIX::Message& message, const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                                                           FIX::IncorrectTagValue,
                                                                           FIX::RejectLogon) override;
  void fromApp(const FIX::Message& message,
               const FIX::SessionID& id) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat, FIX::IncorrectTagValue,
                                               FIX::UnsupportedMessageType) override;

 private:
  void answer_order(const FIX::Message& order, const FIX::SessionID& id);

  Journal& journal_;
  const bool host_;
  int executions_ = 0;  // QuickFIX's session thread only
};

// The journal's name for an admin message type ("heartbeat", "resend request"...).
std::string admin_name(const std::string& msg_type);

}  // namespace fixpeer
