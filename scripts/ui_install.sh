#!/usr/bin/env bash
# Installs the page's npm packages with `npm ci` when ui/package-lock.json
# changed since the last install (a copy of it in node_modules marks the
# install); otherwise does nothing. Used by bootstrap.sh and build_ui.sh.
set -euo pipefail
ui=$(cd "$(dirname "$0")/../ui" && pwd)
stamp="$ui/node_modules/.tovalk-lock"
[[ -f "$ui/package-lock.json" ]] || exit 0
if ! cmp -s "$ui/package-lock.json" "$stamp" 2>/dev/null; then
  echo "npm ci in ui/"
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$ui/package-lock.json" "$stamp"
fi
