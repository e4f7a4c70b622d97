#!/usr/bin/env bash
# The engine's folders are layers that only point down:
#   foundation < pages < core < storage < sql < components
# A file may include headers of its own folder and of the folders below it,
# never of one above.  Exits 1 and names every include that points up.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(foundation pages core storage sql components)
status=0
for ((i = 0; i < ${#layers[@]}; i++)); do
  folder=engine/${layers[i]}
  [ -d "$folder" ] || continue
  for ((j = i + 1; j < ${#layers[@]}; j++)); do
    above=${layers[j]}
    # Any spelling of the include: quotes or angle brackets, spaces after the #.
    if hits=$(grep -rnE --include='*.h' --include='*.cpp' "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]engine/$above/" "$folder"); then
      echo "$folder must not include engine/$above:"
      echo "$hits" | sed 's/^/  /'
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "Engine layers point down only."
exit $status
