#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the tests; then builds the fuzz targets with clang and runs each for a
# short while.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check_layers.sh

jobs=$(nproc)
build=${TERMAVEG_TEST_BUILD:-build-tests}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTERMAVEG_SANITIZE=ON -DTERMAVEG_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600

# Data shared between projects lies beside the repository, or beside the
# main checkout for a worktree kept elsewhere.
shared=../shared
[ -d "$shared" ] || shared="$(dirname "$(git rev-parse --path-format=absolute --git-common-dir)")/../shared"

if [ "${TERMAVEG_SKIP_FUZZ:-0}" != "1" ]; then
  fuzz=${build}-fuzz
  CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERMAVEG_FUZZ=ON \
    -DTERMAVEG_TESTS=ON -DTERMAVEG_BENCHMARKS=OFF -DTERMAVEG_APP=OFF >/dev/null
  cmake --build "$fuzz" -j "$jobs" --target fuzz_targets
  for target in "$fuzz"/tests/fuzz_*; do
    [ -x "$target" ] || continue
    corpus="$fuzz/corpus/$(basename "$target")"
    mkdir -p "$corpus"
    # Seeds: files kept in tests/fuzz/seeds/<target>/; for the target that
    # opens database files, the shared fuzz-found files, a fresh database
    # and small dictionaries of every compression code.
    seeds="tests/fuzz/seeds/$(basename "$target")"
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    case "$(basename "$target")" in
      fuzz_open_database)
        for seed in "$shared"/fuzz-seeds/*.abs; do [ -f "$seed" ] && install -m 0644 "$seed" "$corpus"/; done
        "$build"/tools/absinfo --create "$corpus/new.abs" --force >/dev/null
        for code in 0 1 2 3; do
          "$build"/tools/absgen "$corpus/dictionary-$code.abs" --articles 2 --blob-alg $code --page-size 1024 >/dev/null
        done ;;
    esac
    echo "Fuzzing $(basename "$target") for ${TERMAVEG_FUZZ_SECONDS:-30} s"
    "$target" -max_total_time="${TERMAVEG_FUZZ_SECONDS:-30}" -rss_limit_mb=2048 "$corpus" 2>&1 | tail -n 3
  done
fi
