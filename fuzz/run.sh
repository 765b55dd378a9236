#!/usr/bin/env bash
# Kept for old habits: scripts/fuzz builds and runs every fuzz target.
#
#   fuzz/run.sh [SECONDS [TARGET...]]
exec "$(cd "$(dirname "$0")/.." && pwd)/scripts/fuzz" "$@"
