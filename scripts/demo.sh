#!/usr/bin/env bash
# The demo: sets up the machine, builds, lays out a sample instance under
# demo/instance (the shipped sample configuration and demo secrets), starts the
# central-host simulator and the agent in console mode, and runs two short
# client sessions through the agent: a plain one (presentation, answer,
# records both ways) and one whose host asks for enciphered blocks; then a FIX
# session through the FIX-type connection, with QuickFIX as both the member
# application and the central host. Everything it started is stopped on exit,
# Ctrl+C included.
#   DEMO_HOST_PORT   central-host simulator port (default 5700, as in the sample)
#   DEMO_LOCAL_PORT  the agent's local port (default 5800, as in the sample)
#   The FIX-type connection uses the next port of each (5701 and 5801).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
HOST_PORT=${DEMO_HOST_PORT:-5700}
LOCAL_PORT=${DEMO_LOCAL_PORT:-5800}
FIX_HOST_PORT=$((HOST_PORT + 1))
FIX_LOCAL_PORT=$((LOCAL_PORT + 1))
cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target Enlace hostsim clientsim fixpeer

ROOT=$PWD/demo/instance
OUT=$PWD/demo/out
rm -rf "$ROOT" "$OUT"
mkdir -p "$ROOT/bin" "$ROOT/log" "$ROOT/tmp" "$OUT"
cp "$BUILD_DIR/Enlace" "$ROOT/bin/"
sed -e "s/^PORTSOURCE_1=.*/PORTSOURCE_1=$LOCAL_PORT/" -e "s/^PORTTARGET_1=.*/PORTTARGET_1=$HOST_PORT/" \
  -e "s/^PORTSOURCE_2=.*/PORTSOURCE_2=$FIX_LOCAL_PORT/" -e "s/^PORTTARGET_2=.*/PORTTARGET_2=$FIX_HOST_PORT/" \
  sample/ZURBEX.cfg > "$ROOT/bin/ZURBEX.cfg"
mkdir -p "$OUT/fix-host" "$OUT/fix-member"
install -m 600 sample/ZURBEX.key "$ROOT/bin/ZURBEX.key"

HOSTSIM_PID=""
AGENT_PID=""
CLIENT_PID=""
FIXHOST_PID=""
cleanup() {
  [ -n "$CLIENT_PID" ] && kill "$CLIENT_PID" 2>/dev/null && wait "$CLIENT_PID" 2>/dev/null
  [ -n "$HOSTSIM_PID" ] && kill "$HOSTSIM_PID" 2>/dev/null && wait "$HOSTSIM_PID" 2>/dev/null
  [ -n "$FIXHOST_PID" ] && kill "$FIXHOST_PID" 2>/dev/null && wait "$FIXHOST_PID" 2>/dev/null
  if [ -n "$AGENT_PID" ] && kill -0 "$AGENT_PID" 2>/dev/null; then
    kill -INT "$AGENT_PID" 2>/dev/null
    for _ in $(seq 1 100); do kill -0 "$AGENT_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$AGENT_PID" 2>/dev/null || true
  fi
  HOSTSIM_PID=""
  FIXHOST_PID=""
  AGENT_PID=""
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_hostsim() {
  "$BUILD_DIR/hostsim" --listen "127.0.0.1:$HOST_PORT" --echo --session 0000000042 "$@" \
    >>"$OUT/hostsim.txt" 2>&1 &
  HOSTSIM_PID=$!
  sleep 0.5
}

echo "== central-host simulator on 127.0.0.1:$HOST_PORT (plain answers, echoing records)"
start_hostsim --encrypt N
echo "== QuickFIX central host for the FIX-type connection on port $FIX_HOST_PORT"
"$BUILD_DIR/tools/fixpeer/fixpeer" host --port "$FIX_HOST_PORT" --log "$OUT/fix-host" >"$OUT/fix-host.txt" 2>&1 &
FIXHOST_PID=$!
echo "== the instance's settings, checked as the agent reads them (Enlace --check)"
"$ROOT/bin/Enlace" --check | sed 's/^/   /' || true
echo "== agent in console mode on $ROOT (listening on 127.0.0.1:$LOCAL_PORT once the host answers)"
"$ROOT/bin/Enlace" ZURBEX -d >"$OUT/agent.out" 2>"$OUT/agent.err" &
AGENT_PID=$!

echo "== session 1: agent code 1234, 20 records out (5 a second), their echoes back"
"$BUILD_DIR/clientsim" --connect "127.0.0.1:$LOCAL_PORT" --agent 1234 --count 20 --size 80 --rate 5 \
  --expect 20 --wait 30 --linger 500 >"$OUT/session1.txt" &
CLIENT_PID=$!
# Once the session is on the agent's board, with some records relayed.
for _ in $(seq 1 100); do
  "$ROOT/bin/Enlace" --status 2>/dev/null | grep -q " 1234 " && break
  sleep 0.1
done
sleep 1
echo "== the agent's live status while session 1 runs (Enlace --status)"
"$ROOT/bin/Enlace" --status | sed 's/^/   /' || true
wait "$CLIENT_PID" && client_rc=0 || client_rc=$?
CLIENT_PID=""
cat "$OUT/session1.txt"
[ "$client_rc" -eq 0 ] || { echo "demo: session 1 failed (clientsim exit $client_rc)" >&2; exit 1; }

echo "== the host now asks for enciphered blocks"
kill "$HOSTSIM_PID"; wait "$HOSTSIM_PID" 2>/dev/null || true
start_hostsim --encrypt S --key "$ROOT/bin/ZURBEX.key" --kind3-every 1
echo "== session 2: agent code 5678, 200 records packed into enciphered blocks, echoes and host blocks back"
"$BUILD_DIR/clientsim" --connect "127.0.0.1:$LOCAL_PORT" --agent 5678 --count 200 --size 120 \
  --expect 200 --wait 60 --linger 1500 --quiet | tee "$OUT/session2.txt"

echo "== session 3: FIX 4.4 through the FIX-type connection (QuickFIX member and central host):"
echo "   logon, heartbeats, a test request, an order and its report, the host dropping the"
echo "   connection, logon again, a second order, logout"
"$BUILD_DIR/tools/fixpeer/fixpeer" client --port "$FIX_LOCAL_PORT" --log "$OUT/fix-member" --drop \
  | tee "$OUT/session3.txt" | grep -E "session|execution report|heartbeat for|seqnums|result" || true
echo "   the member's messages (SOH shown as |):"
tr '\001' '|' <"$OUT/fix-member/FIX.4.4-MEMBER-CENTRAL.messages.current.log" | cut -c1-150 | head -n 16 || true

echo "== what the central host saw"
grep -E "^conn [0-9]+ (accepted|0007|sent answer|block|sent kind3|closed)" "$OUT/hostsim.txt" | head -n 20 || true
echo "== stopping the agent"
kill -INT "$AGENT_PID"
wait "$AGENT_PID" && rc=0 || rc=$?
AGENT_PID=""
echo "== Enlace ended with exit code $rc; from its log ($ROOT/log/ZURBEX.log):"
grep -E "presentarse|envio OK mensaje 0007|Respuesta a msj 7|encriptar es|CA [0-9]|Service control stop|CERRANDO LOG" \
  "$ROOT/log/ZURBEX.log" | head -n 20 || true
