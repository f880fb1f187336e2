#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh [release|asan|tsan] [ninja targets...]
# Build trees: build/ (release), build-asan/, build-tsan/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
shift || true

case "$flavour" in
  release) dir=build;      opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    dir=build-asan; opts=(-DCMAKE_BUILD_TYPE=Debug -DHV_SANITIZE=address,undefined) ;;
  tsan)    dir=build-tsan; opts=(-DCMAKE_BUILD_TYPE=Debug -DHV_SANITIZE=thread) ;;
  *) echo "unknown build flavour: $flavour (release, asan or tsan)" >&2; exit 2 ;;
esac

"$top/scripts/install-deps.sh"
# Let ccache share objects between checkouts in different folders.
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
# Configure on first use; later runs re-check the globbed folders themselves.
if [ ! -f "$top/$dir/build.ninja" ]; then
  cmake -S "$top" -B "$top/$dir" -G Ninja "${opts[@]}"
fi
jobs=$(nproc)
cmake --build "$top/$dir" -j "$jobs" ${1:+--target "$@"}
