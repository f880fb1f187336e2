#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests.
#   scripts/test.sh            every test, normal build (build/)
#   scripts/test.sh asan       every test under AddressSanitizer + UBSan, leaks checked (build-asan/)
#   scripts/test.sh tsan       the threaded server tests under ThreadSanitizer (build-tsan/)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}

"$top/scripts/build.sh" "$flavour"
case "$flavour" in
  release) dir=build ;;
  asan)    dir=build-asan
           export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
           export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
           export LSAN_OPTIONS=suppressions=$top/scripts/lsan.supp ;;
  tsan)    dir=build-tsan
           export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/scripts/tsan.supp" ;;
esac

cd "$top/$dir"
filter=()
if [ "$flavour" = tsan ]; then
  # The suites that run reactors and sessions on several threads.
  filter=(-L threaded)
fi
ctest --output-on-failure -j "$(nproc)" --timeout 600 "${filter[@]}"
