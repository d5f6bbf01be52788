/*
 * Implements the QuickFIX callbacks for both roles, turning each message into a Journal event such
 * as "in heartbeat" or "out logon". In host mode it answers each order with a new-order execution
 * report, except orders whose ClOrdID begins with DROP, whose connection it drops instead. In
 * client mode it records execution reports, and it rejects every other application message.
 */
#include "tools/fixpeer/peer_app.h"

#include <quickfix/Session.h>
#include <quickfix/fix44/ExecutionReport.h>

namespace fixpeer {

// Names the standard FIX session-level MsgType values; any other type is logged as "admin"
// followed by the raw value.
std::string admin_name(const std::string& type) {
  if (type == "0") return "heartbeat";
  if (type == "1") return "test request";
  if (type == "2") return "resend request";
  if (type == "3") return "reject";
  if (type == "4") return "sequence reset";
  if (type == "5") return "logout";
  if (type == "A") return "logon";
  return "admin " + type;
}

namespace {

std::string msg_type(const FIX::Message& message) {
  FIX::MsgType type;
  message.getHeader().getField(type);
  return type.getValue();
}

}  // namespace

void PeerApp::onLogon(const FIX::SessionID&) { journal_.add("session logged on"); }

void PeerApp::onLogout(const FIX::SessionID& id) {
  journal_.add("session ended");
  // Sequence numbers live in the in-memory store, so this line shows whether they carry over a
  // reconnect.
  if (FIX::Session* session = FIX::Session::lookupSession(id)) {
    journal_.say("seqnums next-sender=" + std::to_string(session->getExpectedSenderNum()) +
                 " next-target=" + std::to_string(session->getExpectedTargetNum()));
  }
}

void PeerApp::toAdmin(FIX::Message& message, const FIX::SessionID&) {
  journal_.add("out " + admin_name(msg_type(message)));
}

void PeerApp::fromAdmin(const FIX::Message& message,
                        const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                                     FIX::IncorrectTagValue, FIX::RejectLogon) {
  const std::string type = msg_type(message);
  journal_.add("in " + admin_name(type));
  FIX::TestReqID req;
  // A heartbeat carrying a TestReqID answers a test request, so it is counted a second time under
  // that ID.
  if (type == "0" && message.getFieldIfSet(req)) journal_.add("in heartbeat for " + req.getValue());
}

void PeerApp::fromApp(const FIX::Message& message,
                      const FIX::SessionID& id) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                                      FIX::IncorrectTagValue, FIX::UnsupportedMessageType) {
  const std::string type = msg_type(message);
  FIX::ClOrdID cl_ord_id;
  // getField throws FieldNotFound when the message has no ClOrdID.
  message.getField(cl_ord_id);
  if (host_ && type == "D") {
    journal_.add("in order " + cl_ord_id.getValue());
    if (cl_ord_id.getValue().compare(0, 4, "DROP") == 0) {
      // The connection goes away with no logout, as when the host fails.
      if (FIX::Session* session = FIX::Session::lookupSession(id)) session->disconnect();
      return;
    }
    answer_order(message, id);
  } else if (!host_ && type == "8") {
    journal_.add("in execution report " + cl_ord_id.getValue());
  } else {
    // Reached for a message type that does not fit this role, or for any other type.
    throw FIX::UnsupportedMessageType();
  }
}

void PeerApp::answer_order(const FIX::Message& order, const FIX::SessionID& id) {
  FIX::ClOrdID cl_ord_id;
  FIX::Side side;
  FIX::Symbol symbol;
  FIX::OrderQty quantity;
  order.getField(cl_ord_id);
  order.getField(side);
  order.getField(symbol);
  order.getField(quantity);
  // Gives each report a unique ExecID: E-1, E-2 and so on. The OrderID is built from the ClOrdID,
  // as in O-ORD-1.
  ++executions_;
  // The order is reported as new and unfilled: the whole quantity stays open and nothing is
  // filled.
  FIX44::ExecutionReport report(FIX::OrderID("O-" + cl_ord_id.getValue()),
                                FIX::ExecID("E-" + std::to_string(executions_)), FIX::ExecType(FIX::ExecType_NEW),
                                FIX::OrdStatus(FIX::OrdStatus_NEW), side, FIX::LeavesQty(quantity.getValue()),
                                FIX::CumQty(0), FIX::AvgPx(0));
  report.set(cl_ord_id);
  report.set(symbol);
  report.set(quantity);
  FIX::Session::sendToTarget(report, id);
}

}  // namespace fixpeer
