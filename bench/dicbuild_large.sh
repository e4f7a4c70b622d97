#!/usr/bin/env bash
# Times the dictionary builder on a synthetic dictionary in the sample's
# shape, 50000 articles by default (the target: under 60 s), and checks the
# file it writes.  A timed script, not a test: run it by hand.
#
#   bash bench/dicbuild_large.sh [--articles N] [--keep DIR] [--build DIR]
#
# --keep DIR leaves the sources (DIR/src) and the database (DIR/db.abs) for
# other benchmarks; --build DIR is the Release build folder (build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
articles=50000
keep=
build=build-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --articles) articles=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: bash bench/dicbuild_large.sh [--articles N] [--keep DIR] [--build DIR]" >&2; exit 2 ;;
  esac
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERMAVEG_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target dicbuild dicbuild_synthetic absinfo >/dev/null
if [ -n "$keep" ]; then
  work=$keep
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
rm -rf "$work/src" "$work/db.abs"
"$build"/tools/dicbuild_synthetic "$work/src" --articles "$articles"
start=$(date +%s.%N)
"$build"/tools/dicbuild "$work/src" "$work/db.abs" --no-progress
end=$(date +%s.%N)
"$build"/tools/absinfo --check "$work/db.abs"
awk -v s="$start" -v e="$end" -v n="$articles" 'BEGIN { printf "dicbuild of %d articles: %.1f s (target 60 s)\n", n, e - s }'
