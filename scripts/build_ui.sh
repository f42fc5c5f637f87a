#!/usr/bin/env bash
# Builds the page into OUT_DIR: `npm ci` when the lock file changed since the
# last install, then Vite.
set -euo pipefail
ui=$(cd "$(dirname "$0")/../ui" && pwd)
out=$1
stamp="$ui/node_modules/.tovalk-lock"
if ! cmp -s "$ui/package-lock.json" "$stamp" 2>/dev/null; then
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$ui/package-lock.json" "$stamp"
fi
cd "$ui"
npx --no-install vite build --logLevel warn --outDir "$out" --emptyOutDir
