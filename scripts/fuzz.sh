#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UBSan, the
# libraries instrumented for coverage) in build-fuzz/ and runs each for a
# fixed time. Fails when a target crashes, hangs, leaks or reports a
# sanitizer error; the input that did it is kept in build-fuzz/artifacts/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#     SECONDS  run time of each target (default 30)
#     TARGET   commandline, session, datagram, settings, banlist, fileslist
#              (default: all)
# HV_FUZZ_SEED=N fixes libFuzzer's random seed, so a run can be repeated.
# Each target starts from its seeds in fuzz/corpus/<target>/ and keeps what
# it finds in build-fuzz/corpus/<target>/ for the next run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(commandline settings banlist fileslist session datagram)
fi
case "$seconds" in
  ''|*[!0-9]*) echo "run time must be a number of seconds: $seconds" >&2; exit 2 ;;
esac

dir=$top/build-fuzz
"$top/scripts/install-deps.sh"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DHV_SANITIZE=address,undefined \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
fi
cmake --build "$dir" -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}")

# No strict_string_checks: TinyXML matches entities with strncmp on
# NUL-terminated text, which may stop short of n bytes as C allows. The
# suppressions name what is the TinyXML library's own (see the file).
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:suppressions=$top/fuzz/asan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$top/scripts/lsan.supp

# Option files name their paths relative to the repository root.
cd "$top"
failed=()
for target in "${targets[@]}"; do
  corpus=$dir/corpus/$target
  mkdir -p "$corpus" "$dir/artifacts" "$dir/logs"
  args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$dir/artifacts/$target-")
  if [ -n "${HV_FUZZ_SEED:-}" ]; then
    args+=(-seed="$HV_FUZZ_SEED")
  fi
  if [ -f "$top/fuzz/$target.dict" ]; then
    args+=(-dict="$top/fuzz/$target.dict")
  fi
  if [ -f "$top/fuzz/$target.options" ]; then
    # One extra libFuzzer flag per line (a shared dictionary, an input
    # size bound and the like); lines starting with # are comments.
    while IFS= read -r option; do
      case "$option" in ''|'#'*) ;; *) args+=("$option") ;; esac
    done < "$top/fuzz/$target.options"
  fi
  log=$dir/logs/$target.log
  echo "== fuzz_$target for ${seconds}s"
  if "$dir/bin/fuzz_$target" "${args[@]}" "$corpus" "$top/fuzz/corpus/$target" >"$log" 2>&1 &&
     ! grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log"; then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+[[:space:]]+DONE)' "$log" || true
  else
    echo "fuzz_$target FAILED; see $log" >&2
    tail -n 40 "$log" >&2
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets ran ${seconds}s without a finding"
