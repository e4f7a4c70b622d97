#!/usr/bin/env bash
# Installs what Termaveg builds and tests with: the Debian packages, and a
# locale with a decimal comma (fr_FR.UTF-8) so that the tests can show that
# number texts do not follow the machine's locale.  Idempotent: nothing is
# downloaded when everything is already there.
#
# One line per step; what the package manager says goes to a log file,
# which is shown when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang
  zlib1g-dev libbz2-dev libcrypto++-dev libicu-dev qt6-base-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  xvfb xauth xdotool xclip openbox trayer imagemagick fonts-liberation fonts-dejavu-core
  fp-utils locales
  debootstrap lintian  # scripts/verify_package.sh: a clean Debian 12, and the package checked
  libedit-dev libcli11-dev nlohmann-json3-dev
)
locale_name=fr_FR.UTF-8

mkdir -p build
log=build/setup.log
: >"$log"

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# step TEXT COMMAND...: runs the command with its output in the log.
step() {
  local text=$1
  shift
  printf '%s ... ' "$text"
  if "$@" >>"$log" 2>&1; then
    echo "done"
  else
    echo "failed"
    echo "---- $log ----"
    tail -n 60 "$log"
    exit 1
  fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "Debian packages: all ${#packages[@]} present"
else
  step "Updating the package lists" $sudo apt-get update
  step "Installing ${#missing[@]} packages (${missing[*]})" \
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

has_locale() { locale -a 2>/dev/null | grep -qiE "^${locale_name%%.*}\.utf-?8$"; }
enable_locale() {
  $sudo sed -i "s/^# *\(${locale_name} UTF-8\)/\1/" /etc/locale.gen
  grep -q "^${locale_name} UTF-8" /etc/locale.gen || echo "${locale_name} UTF-8" | $sudo tee -a /etc/locale.gen
  $sudo locale-gen
}
if has_locale; then
  echo "Locale ${locale_name}: present"
else
  step "Generating the locale ${locale_name}" enable_locale
fi
