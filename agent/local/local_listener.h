#pragma once
// The parts of starting to listen that both client acceptors (Client_Accept,
// Client_AcceptFix) share: the listening address of connection n, its text
// for the log, and the bounded wait for a previous listening socket to go.
// Called by the acceptors only; `kind_name` starts every log line.
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>

#include <string>

struct Settings;

namespace local {

// The address part of `direccion` as text ("" when it has none).
std::string listen_address_text(const ACE_INET_Addr& direccion);

// The work of `iniciar` with its log lines: takes PORTSOURCE_<indice> and
// IPSOURCE_1 from `settings` (every connection listens on the first local
// address, each on its own port) and sets `direccion`. An address beyond
// loopback is written as a level-0 warning. Nothing listens yet.
void resolve_listen_address(const char* kind_name, int rol, int indice, const Settings& settings,
                            ACE_INET_Addr& direccion);

// The start of `open`: false (after "open detener") when a stop is requested.
// Otherwise waits while `listener` still holds a socket, writing the "esperando
// se libere escucha" line once a second for at most 10 seconds (a stop ends
// the wait at once), and returns true.
bool prepare_to_listen(const char* kind_name, const ACE_SOCK_Acceptor& listener, const ACE_INET_Addr& direccion);

}  // namespace local
