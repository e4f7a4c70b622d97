#!/usr/bin/env bash
# Checks the Debian package the way a user meets it, on a clean Debian 12:
#
#   1. builds the program in Release, makes the package (cpack -G DEB) and
#      has lintian check it against Debian's rules;
#   2. unpacks a minimal bookworm (debootstrap --variant=minbase, made once
#      and kept as a tarball in the build folder) into a fresh folder;
#   3. inside it, as root: apt-get install ./termaveg_*.deb, so that every
#      library comes from the package's Depends and nothing else;
#   4. checks that the program and its X11 platform plug-in find every
#      library, and that `termaveg --version` and a command-line look-up run;
#   5. starts the program as an ordinary user with the command of the
#      installed desktop entry's Exec line, on a virtual display, and checks
#      through its test hook that it found its dictionary and its help file
#      and shows the first article (screenshot in the build folder), then
#      quits it with Ctrl+Q; the same once more as root;
#   6. checks that the runs changed no installed file (dpkg --verify);
#   7. apt-get purge termaveg, and checks that no file of the package and no
#      file of the program's making outside the users' homes is left.
#
# The display (Xvfb, openbox, trayer) runs outside the clean system, its
# socket shared into it: the clean system then holds only the package and
# what its Depends bring, so a dependency missing from them cannot hide
# behind the display server's own.
#
# Needs root (debootstrap, chroot, mounts) and the Debian mirror this
# machine's apt uses; takes a few minutes (the first run a couple more for the
# bootstrap), which is why CI does not run it.
#
#   bash scripts/verify_package.sh [BUILD_DIR]     (default build-package)
#   TERMAVEG_FRESH_BASE=1 ...                      bootstraps the base again
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=$(realpath -m "${1:-build-package}")

# All mounts live in a private mount namespace: they go when the script ends,
# however it ends.
if [ -z "${TERMAVEG_VERIFY_NAMESPACE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "verify_package: needs root (debootstrap, chroot, mounts)" >&2
    exit 2
  fi
  exec env TERMAVEG_VERIFY_NAMESPACE=1 unshare --mount --propagation private bash "$0" "$@"
fi

say() { printf '\n== %s\n' "$*"; }
fail() { printf 'verify_package: FAILED: %s\n' "$*" >&2; exit 1; }

say "Building the package in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERMAVEG_TESTS=OFF -DTERMAVEG_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "${TERMAVEG_JOBS:-3}" | tail -n 1
rm -f "$build"/termaveg_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/termaveg_*.deb)
dpkg-deb --field "$deb" Package Version Depends Recommends Suggests

say "lintian"
# The maintainer's address is whoever packages it (-DTERMAVEG_PACKAGE_CONTACT);
# the repository's placeholder is no fault of the package.
lintian --tag-display-limit 0 --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog "$deb" 2>/dev/null |
  tee "$build/lintian.txt" || true
! grep -q '^E:' "$build/lintian.txt" || fail "lintian finds errors in the package"

work=$build/verify
base=$work/bookworm-minbase.tar
mkdir -p "$work"
# The suites of this machine's own sources: bookworm with its updates and its
# security fixes, as a user's fresh installation has them.
repository() {
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk -v suite="$1" '$2 == suite { print $1; exit }'
}
mirror=$(repository bookworm)
[ -n "$mirror" ] || fail "this machine's apt knows no bookworm repository"
if [ ! -f "$base" ] || [ -n "${TERMAVEG_FRESH_BASE:-}" ]; then
  say "Bootstrapping a minimal Debian 12"
  rm -rf "$work/base"
  debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log"; fail "debootstrap"; }
  tar -C "$work/base" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf "$work/base"
fi

say "A fresh system from the base"
root=$work/root
# (--one-file-system: never into a mount, were one left there)
rm -rf --one-file-system "$root"
mkdir -p "$root"
tar -C "$root" -xf "$base"
{
  echo "deb $mirror bookworm main"
  updates=$(repository bookworm-updates)
  if [ -n "$updates" ]; then echo "deb $updates bookworm-updates main"; fi
  security=$(repository bookworm-security)
  if [ -n "$security" ]; then echo "deb $security bookworm-security main"; fi
} >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mkdir -p "$root/tmp/.X11-unix" /tmp/.X11-unix
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
inside() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
inside useradd --create-home --shell /bin/bash tester
inside env DEBIAN_FRONTEND=noninteractive apt-get update -qq

# What the system holds before the package, to tell what the program left.
snapshot() {
  inside find / -xdev \( -path /proc -o -path /dev -o -path /tmp -o -path /var/cache -o -path /var/lib/apt \
    -o -path /var/lib/dpkg -o -path /var/log \) -prune -o -print | sort
}
snapshot >"$work/files-before.txt"

say "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y "/tmp/$(basename "$deb")" \
  >"$work/install.log" 2>&1 || { tail -n 30 "$work/install.log"; fail "apt-get install"; }
grep -E '^(Setting up|Get:)' "$work/install.log" | wc -l | xargs printf '%s packages fetched or set up\n'
inside dpkg -L termaveg >"$work/package-files.txt"

say "Libraries"
program=$(inside readlink -f /usr/bin/termaveg)
echo "/usr/bin/termaveg -> $program"
plugin=$(inside sh -c 'ls /usr/lib/*/qt6/plugins/platforms/libqxcb.so' 2>/dev/null) ||
  fail "no Qt X11 platform plug-in (qt6-qpa-plugins) after the install"
for file in "$program" $plugin; do
  missing=$(inside ldd "$file" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$file: $missing"
  echo "$file: every library found"
done
inside /usr/bin/termaveg --version
# A look-up from the command line, as the user, without a display.
lookup=$(inside su tester -c '/usr/bin/termaveg --lookup urzhiataer') || fail "termaveg --lookup urzhiataer"
printf '%s\n' "$lookup" | head -n 3

say "The program from its desktop entry"
desktop_entry=/usr/share/applications/termaveg.desktop
[ -f "$root$desktop_entry" ] || fail "no $desktop_entry"
# The Exec line without its field codes (%f, %U, ...), which a launcher fills.
exec_line=$(sed -n 's/^Exec=//p' "$root$desktop_entry" | head -n 1 | sed -E 's/ ?%[fFuUdDnNickvm]//g')
echo "Exec=$exec_line"
python3 tests/e2e/installed_package.py "$root" "$exec_line" "$work/termaveg-installed.png"

say "The installed files after the runs"
# Nothing the program does, not even as root, may change a file of the
# package (the dictionary above all: dpkg --verify compares its checksums).
changed=$(inside dpkg --verify termaveg || true)
[ -z "$changed" ] || fail "files of the package changed by running it: $changed"
echo "dpkg --verify termaveg: every file as installed"

say "apt-get purge termaveg"
inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y termaveg >"$work/purge.log" 2>&1 ||
  { tail -n 30 "$work/purge.log"; fail "apt-get purge"; }
left=()
while IFS= read -r path; do
  [ "$path" = "/." ] && continue
  if [ -L "$root$path" ] || [ -f "$root$path" ]; then
    left+=("$path")
  elif [ -d "$root$path" ] && ! inside dpkg -S "$path" >/dev/null 2>&1 && ! grep -qxF "$path" "$work/files-before.txt"; then
    left+=("$path/")
  fi
done <"$work/package-files.txt"
snapshot >"$work/files-after.txt"
# Besides the package's own files, anything new named after the program,
# outside the users' homes (their settings stay theirs, as with any package).
while IFS= read -r path; do
  case "$path" in /home/* | /root/*) echo "kept, the user's own: $path" ;; *termaveg* | *Termaveg*) left+=("$path") ;; esac
done < <(comm -13 "$work/files-before.txt" "$work/files-after.txt")
if [ ${#left[@]} -ne 0 ]; then
  printf '  left: %s\n' "${left[@]}"
  fail "${#left[@]} files of the package or of the program left after the purge"
fi
echo "Nothing of the package is left ($(wc -l <"$work/package-files.txt") paths checked)."

# The system goes once verified (it is kept after a failure, to look into).
umount "$root/tmp/.X11-unix" "$root/tmp" "$root/dev" "$root/proc"
rm -rf --one-file-system "$root"
echo
echo "Package verified: $(basename "$deb"); screenshot $work/termaveg-installed.png"
