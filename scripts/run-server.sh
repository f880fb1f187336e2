#!/usr/bin/env bash
# Builds the server and runs it in the foreground in run/ (its own directory,
# where it keeps its settings, ban list, files list and log).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" release
if [ ! -x "$top/build/bin/Halvoxen3Svc" ]; then
  echo "The server program is not ready yet." >&2
  exit 1
fi
mkdir -p "$top/run"
exec "$top/build/bin/Halvoxen3Svc" -w "$top/run" -d
