#!/usr/bin/env bash
# The Debian packages of `make package`, one case a run:
#
#   package_test.sh build      builds them afresh with scripts/package
#   package_test.sh contents   their files, libhalvo's SONAME, no RPATH, the
#                              generated dependencies, the metainfo and the man page
#   package_test.sh lintian    lintian finds no error (its warnings are printed)
#   package_test.sh install    `apt-get install ./zuvo_*.deb` on this machine: the
#                              programs find libhalvo in the system's library
#                              folder; then the package is purged again
#
# The environment names the places (cmake/zuvo_package.cmake sets it): SOURCE (the
# source tree), BUILD (the package build's folder), VERSION, MULTIARCH (the
# library folder's triplet), APPSTREAM_ID (the metainfo's name) and WORK (this
# case's own folder).
set -euo pipefail

case_name=$1
major=${VERSION%%.*}
libdir=usr/lib/${MULTIARCH:?}
deb_version=$VERSION-1

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# expect_same WHAT EXPECTED ACTUAL
expect_same() {
  [ "$2" == "$3" ] || fail "$1: expected
$2
but got
$3"
}

# The one .deb of a package in BUILD.
deb_of() {
  local found=("$BUILD/$1_${deb_version}_"*.deb)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || fail "no single $1 package in $BUILD: ${found[*]}"
  echo "${found[0]}"
}

field() { dpkg-deb -f "$1" "$2"; }

# The files and links a package holds, one path a line without the leading dot,
# folders left out.
listing() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort; }

contents() {
  local zuvo dev
  zuvo=$(deb_of zuvo)
  dev=$(deb_of libhalvo-dev)

  expect_same "zuvo's files" "$(sort <<<"/$libdir/libhalvo.so.$major
/$libdir/libhalvo.so.$VERSION
/usr/bin/zuvo
/usr/libexec/zuvo/zuvo-worker
/usr/share/applications/zuvo.desktop
/usr/share/bash-completion/completions/zuvo
/usr/share/doc/zuvo/changelog.Debian.gz
/usr/share/doc/zuvo/copyright
/usr/share/icons/hicolor/scalable/apps/zuvo.svg
/usr/share/man/man1/zuvo.1.gz
/usr/share/metainfo/$APPSTREAM_ID.metainfo.xml")" "$(listing "$zuvo")"

  # The development package: the unversioned link, the headers, halvo.pc, the
  # CMake package and the client layer's archives; nothing of the app.
  local dev_files
  dev_files=$(listing "$dev")
  for path in "/$libdir/libhalvo.so" "/$libdir/pkgconfig/halvo.pc" "/$libdir/cmake/halvo/halvoConfig.cmake" \
    "/$libdir/cmake/halvo/halvoConfigVersion.cmake" "/$libdir/libhalvo_client.a" "/usr/include/halvo/bridge/halvo.h" \
    "/usr/share/doc/libhalvo-dev/copyright" "/usr/share/doc/libhalvo-dev/changelog.Debian.gz"; do
    grep -qxF "$path" <<<"$dev_files" || fail "libhalvo-dev lacks $path; it holds:
$dev_files"
  done
  ! grep -E '^/usr/(bin|libexec|share/applications)/|libhalvo\.so\.' <<<"$dev_files" || fail "libhalvo-dev holds the app's files"
  grep -q '^/usr/include/halvo/client/' <<<"$dev_files" || fail "libhalvo-dev lacks the client layer's headers"

  # Dependencies: read off the binaries (libc, Qt, systemd's library), not a
  # hand-written list; the development package needs the library's version.
  local depends
  depends=$(field "$zuvo" Depends)
  for lib in 'libc6 (>= ' 'libstdc++6 (>= ' 'libqt6core6 (>= ' 'libqt6widgets6 (>= ' 'libsystemd0'; do
    [[ "$depends" == *"$lib"* ]] || fail "zuvo's Depends lacks $lib: $depends"
  done
  depends=$(field "$dev" Depends)
  [[ "$depends" == *"zuvo (= $deb_version)"* ]] || fail "libhalvo-dev's Depends lacks zuvo (= $deb_version): $depends"

  local root=$WORK/root
  rm -rf "$root"
  dpkg-deb -x "$zuvo" "$root"
  dpkg-deb -x "$dev" "$root"

  # libhalvo as programs find it: its SONAME, and the links onto it.
  expect_same "libhalvo's SONAME" "libhalvo.so.$major" \
    "$(readelf -d "$root/$libdir/libhalvo.so.$VERSION" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
  expect_same "the SONAME link" "libhalvo.so.$VERSION" "$(readlink "$root/$libdir/libhalvo.so.$major")"
  expect_same "the development link" "libhalvo.so.$major" "$(readlink "$root/$libdir/libhalvo.so")"

  # No binary carries an RPATH: the packaged programs use the system's library folder.
  local elf
  for elf in usr/bin/zuvo usr/libexec/zuvo/zuvo-worker "$libdir/libhalvo.so.$VERSION"; do
    ! readelf -d "$root/$elf" | grep -E '\((RPATH|RUNPATH)\)' || fail "$elf carries an RPATH"
  done
  readelf -d "$root/usr/bin/zuvo" | grep -qF "Shared library: [libhalvo.so.$major]" || fail "zuvo does not link libhalvo.so.$major"

  # A packaged copy is not a self-updating one: there is no `current` link
  # beside its program's folder for the updater to move.
  ! grep -E '(^|/)current(/|$)' <<<"$(listing "$zuvo")" || fail "zuvo holds a 'current' link"

  # The desktop entry starts the packaged program; the worker runs and knows its version.
  grep -qxF 'Exec="/usr/bin/zuvo"' "$root/usr/share/applications/zuvo.desktop" ||
    grep -qxF 'Exec=/usr/bin/zuvo' "$root/usr/share/applications/zuvo.desktop" ||
    fail "the desktop entry does not start /usr/bin/zuvo: $(grep '^Exec' "$root/usr/share/applications/zuvo.desktop")"
  expect_same "the worker's version" "$VERSION" "$("$root/usr/libexec/zuvo/zuvo-worker" -version)"

  # The metainfo passes AppStream's check and shows the panel's picture.
  appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$APPSTREAM_ID.metainfo.xml" ||
    fail "appstreamcli validate found errors"
  grep -q '<image>.*/docs/panel\.png</image>' "$root/usr/share/metainfo/$APPSTREAM_ID.metainfo.xml" ||
    fail "the metainfo's screenshot is not the panel's picture"

  # The man page renders, without troff's warnings, and names the program's option.
  local page warnings
  warnings=$WORK/man-warnings
  # Wide lines, their spaces squeezed, so that neither breaking nor justifying splits a text.
  page=$(MANWIDTH=200 LC_ALL=C.UTF-8 man --warnings -l "$root/usr/share/man/man1/zuvo.1.gz" 2>"$warnings" | tr -s ' \n' ' ')
  [ ! -s "$warnings" ] || fail "man warns: $(cat "$warnings")"
  for text in 'zuvo - keep this computer awake' '--login' 'XDG_CONFIG_HOME' 'never updates itself' 'zuvo run [--display] -- COMMAND'; do
    [[ "$page" == *"$text"* ]] || fail "the man page lacks '$text':
$page"
  done
}

lintian_case() {
  local out
  command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps installs it)"
  # lintian exits non-zero on errors; its report is read rather than its status
  # so that the warnings are shown either way.
  out=$(lintian --no-tag-display-limit "$(deb_of zuvo)" "$(deb_of libhalvo-dev)" 2>&1) || true
  printf '%s\n' "$out"
  ! grep -q '^E: ' <<<"$out" || fail "lintian reports errors"
}

install_case() {
  [ "$(id -u)" -eq 0 ] || fail "installing the package needs root (as CI runs)"
  if dpkg-query -W -f='${Status}' zuvo 2>/dev/null | grep -q 'ok installed'; then
    fail "a zuvo package is installed on this machine already; this test installs and purges its own"
  fi
  local zuvo
  zuvo=$(deb_of zuvo)
  trap 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq zuvo >/dev/null 2>&1 || true' EXIT
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "$zuvo" >"$WORK/apt.log" 2>&1 ||
    fail "apt-get install $zuvo: $(cat "$WORK/apt.log")"

  # The dynamic loader finds libhalvo in the system's library folder, through
  # the cache the package's ldconfig trigger renewed (as /lib/… where /lib is a
  # link into /usr).
  local found
  found=$(ldd /usr/bin/zuvo | awk '$1 == "libhalvo.so.'"$major"'" { print $3 }')
  [ -n "$found" ] || fail "the loader does not find libhalvo.so.$major for /usr/bin/zuvo: $(ldd /usr/bin/zuvo)"
  expect_same "the libhalvo /usr/bin/zuvo runs with" "/$libdir/libhalvo.so.$VERSION" "$(readlink -f "$found")"
  ! ldd /usr/bin/zuvo | grep 'not found' || fail "/usr/bin/zuvo misses a library"
  ldconfig -p | grep -qF "libhalvo.so.$major " || fail "ldconfig's cache lacks libhalvo.so.$major"
  expect_same "the installed worker's version" "$VERSION" "$(/usr/libexec/zuvo/zuvo-worker -version)"
  # Without a display the app says so and ends, which shows it starts at all.
  local said status=0
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/zuvo 2>&1) || status=$?
  expect_same "zuvo's exit status without a display" 1 "$status"
  [[ "$said" == *"needs a graphical display"* ]] || fail "zuvo without a display said: $said"

  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 zuvo >"$WORK/apt.log" 2>&1 ||
    fail "apt-get purge zuvo: $(cat "$WORK/apt.log")"
  trap - EXIT
  [ ! -e /usr/bin/zuvo ] && [ ! -e "/$libdir/libhalvo.so.$major" ] || fail "purging zuvo left its files"
}

mkdir -p "$WORK"
case $case_name in
  build) "$SOURCE/scripts/package" "$BUILD" ;;
  contents) contents ;;
  lintian) lintian_case ;;
  install) install_case ;;
  *) fail "unknown case $case_name" ;;
esac
