#!/usr/bin/env bash
# Builds the page into OUT_DIR: `npm ci` when the lock file changed since the
# last install, then Vite.
set -euo pipefail
ui=$(cd "$(dirname "$0")/../ui" && pwd)
out=$1
"$ui/../scripts/ui_install.sh"
cd "$ui"
npx --no-install vite build --logLevel warn --outDir "$out" --emptyOutDir
