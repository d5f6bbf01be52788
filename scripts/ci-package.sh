#!/usr/bin/env bash
# Builds the Debian package from the main build (configured and built by
# scripts/test.sh; nothing is built again) and tries it on this machine with
# apt: install, the commands found on the PATH, the daemon running (under
# systemd when it runs, else started here), an instance registered, started,
# listed, stopped and removed with the installed programs, an upgrade to a
# higher version that keeps a changed start file, removal and purge.
# It installs into the machine: run it in CI or on a machine you can spare.
#   BUILD_DIR  the configured main build (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
RELEASE_DIR=/opt/zurbex
SERVICE=srvcZURBEX_pkgtest

if [ ! -f "$BUILD_DIR/CPackConfig.cmake" ]; then
  echo "package: $BUILD_DIR is not configured (run scripts/test.sh first)" >&2
  exit 1
fi

work=$(mktemp -d /tmp/zurbex-pkg-XXXXXX)
daemon_pid=""
cleanup() {
  if [ -n "$daemon_pid" ]; then
    kill "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
  if dpkg-query -W -f='${Status}' zurbex 2>/dev/null | grep -q "installed"; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq zurbex >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package: FAILED: $*" >&2
  [ -f "$work/daemon.log" ] && tail -n 20 "$work/daemon.log" >&2
  exit 1
}

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq 1 "$tenths"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  "$@" >/dev/null 2>&1
}

apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends "$@" >"$work/apt.log" 2>&1 && return 0
  # The package lists may be missing or stale on a machine that had every
  # build dependency already; fetch them once and try again.
  apt-get update -qq >/dev/null && apt-get install -y -qq --no-install-recommends "$@" >"$work/apt.log" 2>&1 \
    || { cat "$work/apt.log" >&2; return 1; }
}

echo "== building the package from $BUILD_DIR"
rm -rf "$BUILD_DIR/package"
(cd "$BUILD_DIR" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
(cd "$BUILD_DIR" && cpack -G DEB -D CPACK_DEBIAN_PACKAGE_RELEASE=2 >>"$work/cpack.log" 2>&1) \
  || { cat "$work/cpack.log" >&2; fail "cpack (upgrade)"; }
first=$(ls "$BUILD_DIR"/package/zurbex_*_*.deb | grep -v -- '-2_')
second=$(ls "$BUILD_DIR"/package/zurbex_*-2_*.deb)
echo "   $first"
dpkg-deb --field "$first" Package Version Depends Conflicts | sed 's/^/   /'
dpkg-deb --contents "$first" | awk '{print "   " $6 $7 $8}'

echo "== installing it with apt"
apt_install "$(realpath "$first")" || fail "apt-get install"
commands=(sc wmic zursvcd)
# The window programs come with their starters and desktop entries.
[ -f "$RELEASE_DIR/InstaladorBEX" ] && commands+=(zurbex-instalador)
[ -f "$RELEASE_DIR/Ajustes" ] && commands+=(zurbex-ajustes)
for cmd in "${commands[@]}"; do
  path=$(command -v "$cmd") || fail "$cmd is not on the PATH"
  echo "   $cmd => $path"
done
for program in instalador ajustes; do
  if command -v "zurbex-$program" >/dev/null; then
    [ -f "/usr/share/applications/zurbex-$program.desktop" ] || fail "desktop entry of zurbex-$program missing"
  fi
done
for file in Enlace zursvcd sc wmic ZURBEX.cfg Ambientes.cfg ZURBEX.key; do
  [ -f "$RELEASE_DIR/$file" ] || fail "$RELEASE_DIR/$file missing"
done
[ "$(stat -c %a "$RELEASE_DIR/ZURBEX.key")" = 600 ] || fail "ZURBEX.key is not private"
[ -f /lib/systemd/system/zursvcd.service ] || fail "unit missing"
grep -q '^ExecStart=/usr/sbin/zursvcd$' /lib/systemd/system/zursvcd.service || fail "unit starts the wrong daemon"
[ -L /etc/systemd/system/multi-user.target.wants/zursvcd.service ] || fail "unit not enabled"
echo "   unit zursvcd.service installed and enabled"

if [ -d /run/systemd/system ]; then
  echo "== systemd runs: the package started the daemon"
  wait_for 100 systemctl is-active --quiet zursvcd || fail "zursvcd is not active"
else
  echo "== no systemd here: starting the installed daemon directly"
  export ZURSVC_DIR="$work/state"
  zursvcd >"$work/daemon.log" 2>&1 &
  daemon_pid=$!
  wait_for 100 sc query || fail "zursvcd does not answer"
fi
echo "   zursvcd answers: $(wmic service where "name like '%BEX%'" | head -n 1)"

echo "== an instance from the installed release, run by the installed service manager"
inst="$work/instance"
mkdir -p "$inst/bin" "$inst/log" "$inst/tmp"
cp -p "$RELEASE_DIR"/* "$inst/bin/"
"$inst/bin/Enlace" "$SERVICE" -i2 >"$work/enlace.out" 2>&1 || fail "register: $(cat "$work/enlace.out")"
sc failure "$SERVICE" reset= 86400 actions= restart/1000/restart/1000/restart/1000 >/dev/null || fail "sc failure"
"$inst/bin/Enlace" "$SERVICE" -s >>"$work/enlace.out" 2>&1 || fail "start: $(tail -n 5 "$work/enlace.out")"
listing=$(wmic service where "name like '%BEX%'")
echo "$listing" | cut -c1-60 | sed 's/^/   /'
pid=$(wmic service where "name like '%pkgtest%'" get ProcessId | sed -n 2p | tr -dc '0-9')
[ -n "$pid" ] && [ "$pid" -gt 0 ] && kill -0 "$pid" || fail "the service does not run (pid '$pid')"
echo "   $SERVICE runs as process $pid"
if [ -x "$RELEASE_DIR/InstaladorBEX" ]; then
  # The installed installer starts from its release folder, lists the
  # instance and waits for the operator; it is ended after that.
  (cd "$RELEASE_DIR" && ZUR_STEP_PAUSE_MS=0 QT_QPA_PLATFORM=offscreen timeout 20 ./InstaladorBEX \
    >"$work/instalador.out" 2>&1) || true
  grep -q "Encontrados  => 1" "$RELEASE_DIR/Log.ins" || { cat "$work/instalador.out" >&2; fail "InstaladorBEX did not list the instance"; }
  grep -q "GetVerExe($inst/bin/Enlace)" "$RELEASE_DIR/Log.ins" || fail "InstaladorBEX did not read the instance's version"
  echo "   the installed InstaladorBEX lists it (Log.ins: $(grep -c . "$RELEASE_DIR/Log.ins") lines)"
fi
"$inst/bin/Enlace" "$SERVICE" -k >>"$work/enlace.out" 2>&1 || fail "stop"
"$inst/bin/Enlace" "$SERVICE" -r >>"$work/enlace.out" 2>&1 || fail "remove"
[ "$(wmic service where "name like '%pkgtest%'")" = "No Instance(s) Available." ] || fail "service still listed"
echo "   stopped and removed"

echo "== upgrading to $(basename "$second"), with a changed start file"
echo "; changed by the administrator" >>"$RELEASE_DIR/ZURBEX.cfg"
apt_install "$(realpath "$second")" || fail "apt-get install (upgrade)"
version=$(dpkg-query -W -f='${Version}' zurbex)
case "$version" in *-2) ;; *) fail "version after upgrade is $version" ;; esac
grep -q "changed by the administrator" "$RELEASE_DIR/ZURBEX.cfg" || fail "the upgrade overwrote ZURBEX.cfg"
command -v sc >/dev/null && command -v wmic >/dev/null || fail "commands gone after upgrade"
echo "   now $version; the changed ZURBEX.cfg stayed"

if [ -n "$daemon_pid" ]; then
  kill "$daemon_pid"
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=""
fi
echo "== removing it"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq zurbex >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "remove"; }
for gone in /usr/bin/sc /usr/bin/wmic /usr/sbin/zursvcd "$RELEASE_DIR/Enlace" /lib/systemd/system/zursvcd.service; do
  [ ! -e "$gone" ] || fail "$gone left after removal"
done
[ -f "$RELEASE_DIR/ZURBEX.cfg" ] || fail "removal dropped the start files (only purge does)"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq zurbex >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "purge"; }
[ ! -e "$RELEASE_DIR" ] || fail "$RELEASE_DIR left after purge: $(ls -A "$RELEASE_DIR")"
echo "package: built, installed, used, upgraded, removed and purged"
