#!/usr/bin/env bash
# Fails when a deliverable carries code of the tests, in two ways:
# - by name: a symbol of the test support or of the tests' link seams, or a hook that only tests
#   would set (a name that says it is for tests, a setter of a gate, a checkpoint hook or the
#   checkpoints' names), in the programs and libraries given;
# - by use: a function of ours that the shipped code defines and no shipped code calls, which
#   is code that only the tests (or nothing) call. Shipped code is every object file listed in
#   the --objects file (the deliverables and every library of ours they are made of); a
#   function is called when a relocation of a shipped object's code or data names it (a call, a
#   vtable's entry, an address taken). A member defined inline in a header leaves a symbol only
#   where it is not inlined: in a build without optimisation (build-asan/, build-tsan/) every
#   object that calls it defines it, so there "--build-dir <build> --inline 1" has the other
#   objects of the build (the tests, the benchmarks) show the members of our classes that they
#   call and no shipped code does. The build's own test runs the check without it.
#   Members kept for the page or the API although nothing calls them are listed, each with its
#   reason, in the --kept file (scripts/shipped-symbols-kept.txt); destructors, copies and moves
#   follow from what a type owns, not from a caller, and are not checked.
# Tests reach the shipped code through the seams that ARCHITECTURE.md's "Seams" section lists,
# none of which puts test code in a deliverable (the broker's empty passCheckpoint is the
# program's own point, which the tests' build replaces).
#   scripts/check-shipped-symbols.sh [--objects FILE --kept FILE [--build-dir DIR --inline 0|1]]
#                                    <program or library>...
set -euo pipefail
objects_file="" kept_file="" build_dir="" inline=0
while [ $# -gt 0 ]; do
  case "$1" in
    --objects) objects_file=$2; shift 2 ;;
    --kept) kept_file=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --inline) inline=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
status=0

# By name: each file's whole symbol table (nm), not only what it exports.
pattern='(^|[^A-Za-z_])(tltest|testing|[a-z]+seams)::|[Ff]or_?[Tt]est|[Tt]est_?([Hh]ook|[Oo]nly)|set[A-Za-z]*Gate\(|CheckpointHook|checkpointName'
for file in "$@"; do
  symbols=$(nm -C --defined-only "$file" | cut -d' ' -f3-)
  if found=$(grep -E "$pattern" <<<"$symbols"); then
    echo "$file carries test code:" >&2
    sed 's/^/  /' <<<"$found" >&2
    status=1
  fi
done

[ -n "$objects_file" ] || exit $status
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t shipped < <(sed -E 's#/(\./)+#/#g' "$objects_file" | grep . | sort -u)

# Functions (T, W) with C++ names; demangled, so that a constructor's or destructor's variants
# (complete, base, deleting) count as one.
defined_functions() { nm --defined-only -P "$@" 2>/dev/null | awk '$2 ~ /^[TW]$/ && $1 ~ /^_Z/ { print $1 }'; }
demangle() { sort -u | c++filt | sort -u; }
# The name a reader looks for: no parameters, no return type, no ABI tag.
short_name() { sed -E 's/\[abi:[a-z0-9]+\]//g; s/\(.*//; s/^[^:(]* //'; }
# Not ours: the libraries' templates that our code instantiates, and the special members.
ours() {
  grep -Ev '^(virtual thunk|non-virtual thunk|typeinfo|vtable|guard variable|construction vtable)' |
    grep -Ev '^([A-Za-z_:<>*& ]+ )?(std|boost|__gnu_cxx|websocketpp|asio|testing|Json)::' |
    grep -Ev '::~|::operator=\(|(^|::)([A-Za-z_0-9]+)::\2\(([A-Za-z_:0-9]+::)?\2( const)?&{1,2}\)$' || true
}

defined_functions "${shipped[@]}" | demangle >"$work/defined"
# Every symbol that a relocation of a shipped object names, outside the debugging information and
# the unwind tables (which name every function).
readelf -rW "${shipped[@]}" 2>/dev/null |
  awk '/^Relocation section/ { skip = ($3 ~ /debug|eh_frame/); next }
       !skip && NF >= 5 && $1 ~ /^[0-9a-f]+$/ && $5 ~ /^_Z/ { print $5 }' | demangle >"$work/referenced"
comm -23 "$work/defined" "$work/referenced" | ours >"$work/unused"

if [ "$inline" = 1 ] && [ -n "$build_dir" ]; then
  # Our classes: the owners of the functions that shipped objects define out of line.
  nm --defined-only -P "${shipped[@]}" 2>/dev/null | awk '$2 == "T" && $1 ~ /^_Z/ { print $1 }' | demangle | ours |
    short_name | sed -E 's/::[^:]*$//' | sort -u >"$work/classes"
  find "$build_dir" -name '*.o' | sort >"$work/all"
  comm -23 "$work/all" <(printf '%s\n' "${shipped[@]}") >"$work/others"
  xargs -a "$work/others" -d '\n' nm --defined-only -P 2>/dev/null | awk '$2 == "W" && $1 ~ /^_Z/ { print $1 }' |
    demangle | ours | sort -u | comm -23 - <(sort -u "$work/defined" "$work/referenced") |
    awk 'NR == FNR { classes[$0] = 1; next }
         { name = $0; sub(/\[abi:[a-z0-9]+\]/, "", name); sub(/\(.*/, "", name); sub(/^[^:(]* /, "", name)
           owner = name; sub(/::[^:]*$/, "", owner); if (owner != name && owner in classes) print }' \
      "$work/classes" - >>"$work/unused"
fi

kept=()
if [ -n "$kept_file" ]; then
  mapfile -t kept < <(sed -E 's/#.*//; s/[[:space:]].*//' "$kept_file" | grep -v '^$')
fi
unused=$(sort -u "$work/unused" | awk -v kept="${kept[*]}" '
  BEGIN { n = split(kept, k, " "); for (i = 1; i <= n; i++) keep[k[i]] = 1 }
  { name = $0; sub(/\[abi:[a-z0-9]+\]/, "", name); sub(/\(.*/, "", name); sub(/^[^:(]* /, "", name)
    if (!(name in keep)) print }')
if [ -n "$unused" ]; then
  echo "shipped code defines functions that no shipped code calls (only tests, or nothing):" >&2
  sed 's/^/  /' <<<"$unused" >&2
  status=1
fi
# A kept name that shipped code calls now (and no unused function has) is out of date.
if [ ${#kept[@]} -gt 0 ]; then
  stale=$(printf '%s\n' "${kept[@]}" | sort -u | comm -23 - <(short_name <"$work/unused" | sort -u) |
          comm -12 - <(short_name <"$work/referenced" | sort -u))
  if [ -n "$stale" ]; then
    echo "$kept_file keeps names that shipped code now calls:" >&2
    sed 's/^/  /' <<<"$stale" >&2
    status=1
  fi
fi
exit $status
