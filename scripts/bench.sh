#!/usr/bin/env bash
# Builds the release tree and runs every benchmark scenario (about ten
# minutes on two cores), then rewrites the generated block of BENCHMARKS.md
# with the figures, the machine and the command. Everything in BENCHMARKS.md
# outside that block is kept.
#   scripts/bench.sh            the full run
#   scripts/bench.sh --quick    a short run (smaller and shorter), for trying things out
# HV_BENCH_BUILD=DIR builds and runs in DIR instead of build/.
# The figures are reported against their targets; a missed target never
# makes the script fail. It fails only when a program cannot be built or run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

quick=()
case "${1:-}" in
  "") ;;
  --quick) quick=(--quick) ;;
  *) echo "usage: scripts/bench.sh [--quick]" >&2; exit 2 ;;
esac

build=${HV_BENCH_BUILD:-build}
bin="$top/$build/bin"
targets=(hv_load hv_bare_relay Halvoxen3Svc)
if [ "$build" = build ]; then
  "$top/scripts/build.sh" release "${targets[@]}"
else
  "$top/scripts/install-deps.sh"
  if [ ! -f "$top/$build/build.ninja" ]; then
    cmake -S "$top" -B "$top/$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$top/$build" -j "$(nproc)" --target "${targets[@]}"
fi
# The transfer benchmark, where the tree has it and it builds.
built=()
known=$(ninja -C "$top/$build" -t targets all)
for target in bench_transfer; do
  if grep -q "^$target: phony" <<< "$known"; then
    if cmake --build "$top/$build" -j "$(nproc)" --target "$target"; then
      built+=("$target")
    else
      echo "bench.sh: $target does not build; going on without it" >&2
    fi
  fi
done
has() { [[ " ${built[*]-} " == *" $1 "* ]]; }


work=$(mktemp -d "${TMPDIR:-/tmp}/hv-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)

status=0
"$bin/hv_load" --server "$bin/Halvoxen3Svc" --relay "$bin/hv_bare_relay" --workdir "$work" \
  --out "$work/load.md" "${quick[@]}" || status=$?

# Transfers: the transfer benchmark prints "raw TCP copy  N MB/s", "upload  N MB/s
# R of raw" and "download ...".
transfer_rows=""
transfer_section=""
if has bench_transfer; then
  mib=256
  [ ${#quick[@]} -eq 0 ] || mib=32
  echo "bench.sh: transfers of a $mib MiB file" >&2
  if "$bin/bench_transfer" "$mib" 3 "$work" > "$work/transfer.txt"; then
    raw=$(awk '/^raw TCP copy/ {print $4}' "$work/transfer.txt")
    transfer_section="### Transfers (6)"$'\n\n'"A file of $mib MiB through the server over loopback, best of 3 runs each way, beside a plain TCP copy of the same bytes.

| copy | throughput | ratio to the plain copy | met (≥ 0.5×) |
|---|---|---|---|
| plain TCP copy | $raw MB/s | 1.00× | |"$'\n'
    for way in upload download; do
      read -r speed ratio < <(awk -v w="$way" '$1 == w {print $2, $4}' "$work/transfer.txt")
      met=$(awk -v r="$ratio" 'BEGIN { print (r >= 0.5) ? "yes" : "**no**" }')
      transfer_section+="| $way | $speed MB/s | ${ratio}× | $met |"$'\n'
      transfer_rows+="| 6 | $way of $mib MiB | ≥ 0.5× plain TCP copy | $speed MB/s = ${ratio}× | $met |"$'\n'
    done
  else
    transfer_section="### Transfers (6)"$'\n\n'"The transfer benchmark failed:"$'\n\n'"    $(tail -n 3 "$work/transfer.txt" | tr '\n' ' ')"$'\n'
    status=1
  fi
else
  transfer_section="### Transfers (6)"$'\n\n'"Not run: \`bench_transfer\` is missing or does not build."$'\n'
fi

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
minutes=$(( ($(date +%s) - started + 30) / 60 ))
cpu=$(awk -F': *' '/^model name/ {print $2; exit}' /proc/cpuinfo)
memory=$(awk '/^MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)
busy=$(awk -v l="${load_before%% *}" 'BEGIN { print (l > 0.5) ? "yes" : "no" }')

{
  echo "<!-- bench.sh: begin (this block is rewritten by scripts/bench.sh; the rest of the file is kept) -->"
  echo "## Load and transfers"
  echo
  echo "Command: \`scripts/bench.sh${quick:+ --quick}\` (builds the release tree, runs every scenario, rewrites this block)."
  echo
  echo "Run of $(date '+%Y-%m-%d %H:%M %Z'), $minutes min, on $cpu, $(nproc) cores, $memory, Linux $(uname -r);"
  echo "load average $load_before before the run and $load_after after it. The server program"
  echo "\`Halvoxen3Svc\` runs from a fresh directory and settings file (loopback, event log on) for each part."
  if [ "$busy" = yes ]; then
    echo "The machine was shared with other work during the run (load average above 0.5 before it"
    echo "started): the figures are noisy, latencies most of all."
  fi
  echo
  echo "Every voice figure of the server stands beside the same figure for the bare relay"
  echo "(\`hv_bare_relay\`: the same datagrams and channel membership, recvmmsg/sendmmsg, no protocol),"
  echo "driven alternately by the same load generator (\`hv_load\`) in the same invocation; targets"
  echo "given as ratios are ratios to it. The numbers in brackets are the scenarios of the issue."
  echo
  if [ -s "$work/load.md" ]; then
    awk -v rows="$transfer_rows" '
      /^### Summary/ { in_summary = 1 }
      in_summary && !done && seen && (/^\| 7 \|/ || /^$/) { printf "%s", rows; done = 1 }
      in_summary && /^\|/ { seen = 1 }
      { print }
    ' "$work/load.md"
  else
    echo "The load generator produced no report."
    echo
  fi
  printf '%s\n' "$transfer_section"
  echo "<!-- bench.sh: end -->"
} > "$work/block.md"

target="$top/BENCHMARKS.md"
if [ -f "$target" ] && grep -q '^<!-- bench.sh: begin' "$target"; then
  awk -v block="$work/block.md" '
    /^<!-- bench.sh: begin/ { while ((getline line < block) > 0) print line; skip = 1; next }
    /^<!-- bench.sh: end -->/ { skip = 0; next }
    !skip { print }
  ' "$target" > "$work/BENCHMARKS.md"
  cat "$work/BENCHMARKS.md" > "$target"
elif [ -f "$target" ]; then
  { echo; cat "$work/block.md"; } >> "$target"
else
  { echo "# Benchmarks"; echo; cat "$work/block.md"; } > "$target"
fi
echo "bench.sh: BENCHMARKS.md rewritten ($minutes min)" >&2
exit "$status"
