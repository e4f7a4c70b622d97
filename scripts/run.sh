#!/usr/bin/env bash
# Builds Termaveg and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERMAVEG_TESTS=OFF -DTERMAVEG_BENCHMARKS=OFF >/dev/null
# Only what the job runs: the tools and the dictionary the build makes from data/.
cmake --build build -j "$(nproc)" --target absinfo absgen termaveg_database
# Until the dictionary window exists, the main job inspects a freshly created database.
rm -f build/sample.abs
./build/tools/absinfo --create build/sample.abs
./build/tools/absinfo build/sample.abs
./build/tools/absinfo --check build/sample.abs
# And a dictionary-shaped database of synthetic articles, checked through.
rm -f build/dictionary.abs
./build/tools/absgen build/dictionary.abs --articles 200
./build/tools/absinfo --check build/dictionary.abs
# The dictionary the build made from data/ with dicbuild, checked through.
./build/tools/absinfo --check build/app/db.abs
