#!/usr/bin/env bash
# no_test_code.sh NM --folders DIR... --archives LIB... --programs FILE...
#
# Fails when a program's symbol table names test code. What counts as test code
# is read from the test support itself, so that a double added there is looked
# for without anyone listing it here:
#   - the testing namespaces that the sources under each folder open (the
#     namespace of test support is named testing, as gtest's is), and the
#     classes they declare, qualified by the namespace they sit in;
#   - every strong symbol that each archive (the static test libraries, gtest's
#     included) defines.
# Prints each program's test symbols (the first few) under its name.
set -euo pipefail

nm=$1
shift
folders=() archives=() programs=()
list=
for arg in "$@"; do
  case $arg in
    --folders | --archives | --programs) list=${arg#--} ;;
    *)
      case $list in
        folders) folders+=("$arg") ;;
        archives) archives+=("$arg") ;;
        programs) programs+=("$arg") ;;
        *) echo "no_test_code.sh: $arg comes before --folders, --archives or --programs" >&2; exit 2 ;;
      esac
      ;;
  esac
done
if [ ${#folders[@]} -eq 0 ] || [ ${#archives[@]} -eq 0 ] || [ ${#programs[@]} -eq 0 ]; then
  echo "usage: no_test_code.sh NM --folders DIR... --archives LIB... --programs FILE..." >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The names the test support's sources declare. Programs (_main) and the tests
# themselves are left out: neither is linked into anything.
find "${folders[@]}" -type f \( -name '*.hpp' -o -name '*.h' -o -name '*.cpp' \) \
  ! -name '*_main.cpp' ! -name '*_test.cpp' -print0 |
  xargs -0 -r awk '
    FNR == 1 { ns = "" }
    /^namespace [A-Za-z_][A-Za-z0-9_:]* *\{/ {
      ns = $2
      if (ns ~ /(^|::)testing$/) print ns
      next
    }
    /^(class|struct) [A-Za-z_][A-Za-z0-9_]*( final)? *(\{|: *[a-z])/ {
      name = $2; print (ns == "" ? name : ns "::" name)
    }' | sort -u >"$work/names"

# The strong symbols the archives define ("value T name", one a line), but main,
# which every program has and a test library may bring its own of.
strong() { "$nm" -C --defined-only "$1" | sed -n -E 's/^[0-9a-f]+ [TDBR] //p' | { grep -v -x 'main' || true; }; }
for archive in "${archives[@]}"; do
  if [ ! -f "$archive" ]; then
    echo "no archive $archive: build it first" >&2
    exit 2
  fi
  strong "$archive"
done | sort -u >"$work/defined"

if [ ! -s "$work/names" ] || [ ! -s "$work/defined" ]; then
  echo "found no test code to look for in ${folders[*]} and ${archives[*]}" >&2
  exit 2
fi

found=0
for program in "${programs[@]}"; do
  if [ ! -f "$program" ]; then
    echo "no program $program: build it first" >&2
    exit 2
  fi
  "$nm" -C --defined-only "$program" | sed -n -E 's/^[0-9a-f]+ [A-Za-z] //p' | sort -u >"$work/symbols"
  if [ ! -s "$work/symbols" ]; then
    echo "$program has no symbol table to look at" >&2
    exit 2
  fi
  { grep -w -F -f "$work/names" "$work/symbols" || true; comm -12 "$work/defined" "$work/symbols"; } |
    sort -u >"$work/test-symbols"
  if [ -s "$work/test-symbols" ]; then
    found=1
    echo "$(basename "$program") holds test code ($(wc -l <"$work/test-symbols") symbols):"
    head -n 20 "$work/test-symbols" | sed 's/^/  /'
  fi
done
exit "$found"
