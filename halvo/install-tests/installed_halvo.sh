#!/usr/bin/env bash
# halvo as another project sees it, one case a run:
#
#   installed_halvo.sh install        installs the build into PREFIX, afresh
#   installed_halvo.sh library        the installed libhalvo, its links, headers and halvo.pc
#   installed_halvo.sh pkg-config     a C program built with `pkg-config --cflags --libs halvo`
#   installed_halvo.sh cmake-bridge   the same program built by a CMake project on halvo::bridge
#   installed_halvo.sh cmake-client   a Qt program built by a CMake project on halvo::client
#
# Each program is built against PREFIX alone, run against the libhalvo installed
# there, and drives the test worker. The environment names the places (CMakeLists.txt
# beside this file sets it): BUILD, PREFIX, LIBDIR (relative to PREFIX), VERSION,
# WORKER, WORK (this case's own folder), CMAKE, GENERATOR, CC (the C compiler the
# pkg-config case calls) and LAUNCHER (the compilers' launcher, or empty).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
case_name=$1
major=${VERSION%%.*}
libdir=$PREFIX/${LIBDIR:?}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Runs a command, showing its output only when it fails.
quietly() {
  local out
  if ! out=$("$@" 2>&1); then
    printf '%s\n' "$out" >&2
    fail "$*"
  fi
}

# expect_same WHAT EXPECTED ACTUAL
expect_same() {
  [ "$2" == "$3" ] || fail "$1: expected
$2
but got
$3"
}

# Runs a built program on the test worker, with folders of its own (the bridge's
# single-copy lock lives in TMPDIR), and checks that it found libhalvo in PREFIX.
run_on_worker() {
  local program=$1
  local home=$WORK/home
  mkdir -p "$home/cache" "$home/config" "$home/tmp"
  local resolved
  resolved=$(LD_LIBRARY_PATH=${2:-} ldd "$program" | awk '$1 == "libhalvo.so.'"$major"'" { print $3 }')
  expect_same "the libhalvo $program runs with" "$libdir/libhalvo.so.$major" "$resolved"
  HOME=$home XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config TMPDIR=$home/tmp \
    LD_LIBRARY_PATH=${2:-} "$program" "$WORKER"
}

# What drive_worker.c prints: the start, the worker's first state, a request and
# its reply, a request the worker fails, and the supervisor's state after the stop.
c_program_output='{}
{"p":{"text":"","count":0}}
{"p":{"said":"hello from C"}}
{"code":"refused","e":"refused here"}
{"p":"stopped"}'

# Configures and builds the CMake project in folder $1 against PREFIX; prints the
# configure output.
build_cmake_project() {
  local launcher=()
  [ -n "$LAUNCHER" ] && launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$LAUNCHER" -DCMAKE_CXX_COMPILER_LAUNCHER="$LAUNCHER")
  local out
  out=$("$CMAKE" -S "$here/$1" -B "$WORK/build" -G "$GENERATOR" -DCMAKE_PREFIX_PATH="$PREFIX" \
    "${launcher[@]}" 2>&1) || { printf '%s\n' "$out" >&2; fail "configuring $1"; }
  quietly "$CMAKE" --build "$WORK/build"
  printf '%s\n' "$out"
}

expect_found_in_prefix() {
  grep -qxF -- "-- halvo $VERSION in $libdir/cmake/halvo" <<<"$1" ||
    fail "the project did not find halvo $VERSION in $libdir/cmake/halvo:
$1"
}

rm -rf "$WORK"
mkdir -p "$WORK"
case "$case_name" in
  install)
    rm -rf "$PREFIX"
    quietly "$CMAKE" --install "$BUILD" --prefix "$PREFIX"
    ;;

  library)
    lib=$libdir/libhalvo.so.$VERSION
    if [ ! -f "$lib" ] || [ -L "$lib" ]; then fail "$lib is not a file"; fi
    expect_same "libhalvo.so.$major links to" "libhalvo.so.$VERSION" "$(readlink "$libdir/libhalvo.so.$major")"
    expect_same "libhalvo.so links to" "libhalvo.so.$major" "$(readlink "$libdir/libhalvo.so")"
    dynamic=$(readelf -d "$lib")
    expect_same "the SONAME" "[libhalvo.so.$major]" \
      "$(awk '/\(SONAME\)/ { print $NF }' <<<"$dynamic")"
    # It needs no search path: what it links is the system's.
    if grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then fail "$lib carries a search path"; fi
    for h in halvo/bridge/halvo.h halvo/client/halvo.hpp halvo/client/halvo_model.hpp; do
      [ -f "$PREFIX/include/$h" ] || fail "$h is not installed in $PREFIX/include"
    done
    # The layers' own headers stay inside: only the bridge's and the client's are installed.
    expect_same "the installed header folders" "$PREFIX/include/halvo/bridge
$PREFIX/include/halvo/client" "$(find "$PREFIX/include" -mindepth 2 -type d | sort)"
    # halvo.pc names the prefix it was installed in.
    export PKG_CONFIG_PATH=$libdir/pkgconfig
    expect_same "halvo.pc's libdir" "$libdir" "$(pkg-config --variable=libdir halvo)"
    expect_same "halvo.pc's includedir" "$PREFIX/include" "$(pkg-config --variable=includedir halvo)"
    ;;

  pkg-config)
    export PKG_CONFIG_PATH=$libdir/pkgconfig
    expect_same "pkg-config's version of halvo" "$VERSION" "$(pkg-config --modversion halvo)"
    # shellcheck disable=SC2046  # the flags are words
    quietly "$CC" -std=c99 -Wall -Wextra -Werror -o "$WORK/drive-worker" "$here/drive_worker.c" \
      $(pkg-config --cflags --libs halvo)
    readelf -d "$WORK/drive-worker" | grep -qE "\(NEEDED\).*\[libhalvo\.so\.$major\]" ||
      fail "the program does not need libhalvo.so.$major"
    expect_same "the C program's output" "$c_program_output" "$(run_on_worker "$WORK/drive-worker" "$libdir")"
    ;;

  cmake-bridge)
    configured=$(build_cmake_project bridge-project)
    expect_found_in_prefix "$configured"
    expect_same "the C program's output" "$c_program_output" "$(run_on_worker "$WORK/build/drive-worker")"
    ;;

  cmake-client)
    configured=$(build_cmake_project client-project)
    expect_found_in_prefix "$configured"
    expect_same "the Qt program's output" 'state: {"count":0,"text":""}
echo: {"said":"hello from Qt"}' \
      "$(run_on_worker "$WORK/build/client-worker")"
    ;;

  *)
    fail "no case $case_name"
    ;;
esac
echo "ok: $case_name"
