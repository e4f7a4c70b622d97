#!/usr/bin/env bash
# Builds Termaveg (the program, its db.abs from data/ and its help file) and
# starts the dictionary window.  Without a display the window starts on a
# virtual one (Xvfb with a window manager and a tray): the job waits until
# the first article is shown, writes a screenshot and says where it is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${TERMAVEG_RUN_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERMAVEG_TESTS=OFF -DTERMAVEG_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "${TERMAVEG_JOBS:-$(nproc)}"
# The dictionary the build made from data/ with dicbuild, checked through.
"$build"/tools/absinfo --check "$build"/app/db.abs
"$build"/app/termaveg --version
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build"/app/termaveg
fi
python3 tests/e2e/termaveg_desktop.py screenshot "$build"/app "$build"/screenshots/termaveg.png
