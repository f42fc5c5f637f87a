#!/usr/bin/env bash
# Fails when a C++ source differs from what .clang-format makes of it.
# `scripts/check-format.sh --fix` rewrites the files in place instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

formatter=clang-format-19
command -v "$formatter" >/dev/null || { echo "check-format: $formatter is missing (scripts/bootstrap.sh installs it)" >&2; exit 2; }

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.mm')
else
  mapfile -t files < <(find src tests bench -name '*.cpp' -o -name '*.h' -o -name '*.mm' | sort)
fi

if [[ "${1:-}" == --fix ]]; then
  "$formatter" -i "${files[@]}"
  exit 0
fi
"$formatter" --dry-run -Werror "${files[@]}"
echo "check-format: ${#files[@]} files formatted"
