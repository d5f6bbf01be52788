#!/usr/bin/env bash
# One minute of the soak (scripts/soak.sh): sessions opened and closed on a
# packing and enciphering slot, a FIX-type slot and a packing slot, a failover
# and a host restart, every byte checked; fails on any error the soak counts.
#   BUILD_DIR  build directory (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
timeout 600 bash scripts/soak.sh --seconds 60
