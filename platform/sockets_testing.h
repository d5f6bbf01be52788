#pragma once
// Test helper: a connected TCP pair on the loopback address, so the readers
// can be driven through real sockets. `peer` is the far end the test writes
// to; `local` is the end under test. Owned by one test; both ends close with
// the object.
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>

#include <string>

class LoopbackPair {
 public:
  LoopbackPair() {
    ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1");
    ACE_SOCK_Acceptor acceptor;
    if (acceptor.open(any, 1) != 0) return;
    ACE_INET_Addr bound;
    acceptor.get_local_addr(bound);
    ACE_SOCK_Connector connector;
    if (connector.connect(peer, bound) != 0) return;
    if (acceptor.accept(local) != 0) peer.close();
    acceptor.close();
  }
  ~LoopbackPair() {
    local.close();
    peer.close();
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  bool ready() const { return local.get_handle() != ACE_INVALID_HANDLE && peer.get_handle() != ACE_INVALID_HANDLE; }

  // Writes all of `bytes` from the peer side.
  bool send(const std::string& bytes) {
    return peer.send_n(bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // The peer stops writing: the local end reads end of stream.
  void close_peer_writer() { peer.close_writer(); }

  ACE_SOCK_Stream local;
  ACE_SOCK_Stream peer;
};
