#!/usr/bin/env bash
# bench/fuzz_campaign.sh against a fake fuzz build: it finds a target however
# deep it lies, and refuses to start when a target the build declares has no
# binary. The stand-in targets answer like libFuzzer and fuzz for no time.
set -euo pipefail

campaign=$(cd "$(dirname "$0")" && pwd)/fuzz_campaign.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A stand-in for a libFuzzer binary at tests/fuzz/DIR/NAME.
target() {
    mkdir -p "$build/tests/fuzz/$1"
    printf '#!/bin/sh\necho "#5 DONE cov: 3 ft: 4 corp: 1/1b"\necho "Done 5 runs in 0 second(s)"\n' \
        >"$build/tests/fuzz/$1/$2"
    chmod +x "$build/tests/fuzz/$1/$2"
}

# The build's CTest list: one smoke run per declared target.
declare_targets() {
    : >"$build/CTestTestfile.cmake"
    for name in "$@"; do
        printf 'add_test(%s_smoke "/bin/true")\nset_tests_properties(%s_smoke PROPERTIES LABELS "fuzz")\n' \
            "$name" "$name" >>"$build/CTestTestfile.cmake"
    done
}

target base fuzz_shallow
target base/url/deeper fuzz_deep
declare_targets fuzz_shallow fuzz_deep

if output=$(FUZZ_BUILD=$build OUT=$work/out "$campaign" 0 2>&1); then
    for name in fuzz_shallow fuzz_deep; do
        grep -q "^$name " <<<"$output" || fail "no row for $name:"$'\n'"$output"
    done
else
    fail "the campaign over every declared target did not run:"$'\n'"$output"
fi

declare_targets fuzz_shallow fuzz_deep fuzz_unbuilt
if output=$(FUZZ_BUILD=$build OUT=$work/out "$campaign" 0 2>&1); then
    fail "the campaign ran without fuzz_unbuilt:"$'\n'"$output"
else
    grep -q "fuzz_unbuilt" <<<"$output" || fail "the refusal does not name fuzz_unbuilt:"$'\n'"$output"
fi

[ "$failures" -eq 0 ] && echo "fuzz campaign: every target found, an unbuilt one refused"
exit "$failures"
