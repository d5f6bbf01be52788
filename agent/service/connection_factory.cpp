#include "agent/service/connection_factory.h"

#include <new>

#include "agent/host/WriterHost.h"
#include "agent/host/WriterHostFix.h"
#include "agent/local/Client_Accept.h"
#include "agent/local/Client_AcceptFix.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"

namespace service {

namespace {

// The acceptor and the lead host writer that opens it once the central host
// answers; the writer owns its channel.
template <typename Acceptor, typename Writer>
bool build_slot(const char* nombre, int n, bool esMCAS, const SharedSettings& settings, ACE_Reactor* reactor,
                BuiltConnection& out) {
  try {
    // Each client's host writer is of the same kind as the lead one.
    relay::HostHalfFactory hosts = [nombre, esMCAS, settings](int indice) -> std::unique_ptr<relay::HostHalf> {
      return std::make_unique<Writer>(nombre, indice, esMCAS, settings, nullptr);
    };
    auto acceptor = std::make_unique<Acceptor>(n, reactor, esMCAS, settings, std::move(hosts));
    auto writer = std::make_unique<Writer>(nombre, n, esMCAS, settings, nullptr);
    writer->set_acceptor_1(acceptor.get());
    out.acceptor = std::move(acceptor);
    out.writer = std::move(writer);
    return true;
  } catch (const std::bad_alloc& e) {
    log_line(st_wrk::instance().log, 0, "build_connection() badalloc %s\n", e.what());
    return false;
  }
}

}  // namespace

bool build_connection(int type, int n, bool esMCAS, const SharedSettings& settings, ACE_Reactor* reactor,
                      BuiltConnection& out) {
  switch (type) {
    case 0:
      return build_slot<Client_Accept, WriterHost>("WriterHost", n, esMCAS, settings, reactor, out);
    case 1:
      return build_slot<Client_AcceptFix, WriterHostFix>("WriterHostFix", n, esMCAS, settings, reactor, out);
    default:
      return false;
  }
}

}  // namespace service
