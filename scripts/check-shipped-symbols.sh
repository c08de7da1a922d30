#!/usr/bin/env bash
# Fails when a deliverable carries code of the tests: a symbol of the test support or of the
# tests' link seams, a hook that only tests would set (a name that says it is for tests, a
# setter of a gate, a checkpoint hook or the checkpoints' names), or a getter that only tests
# would call. Tests reach the shipped code through the seams that ARCHITECTURE.md's "Seams"
# section lists, none of which puts test code in a deliverable (the broker's empty passCheckpoint
# is the program's own point, which the tests' build replaces).
#   scripts/check-shipped-symbols.sh <program or library>...
# Reads each file's whole symbol table (nm), not only what it exports.
set -euo pipefail
pattern='(^|[^A-Za-z_])(tltest|testing|[a-z]+seams)::|[Ff]or_?[Tt]est|[Tt]est_?([Hh]ook|[Oo]nly)|set[A-Za-z]*Gate\(|CheckpointHook|checkpointName'
# Getters that only tests called once; the tests read the state another way now.
pattern+='|tl::platform::LogFile::isOpen\(|DSControl::isBarRunning\('
status=0
for file in "$@"; do
  symbols=$(nm -C --defined-only "$file" | cut -d' ' -f3-)
  if found=$(grep -E "$pattern" <<<"$symbols"); then
    echo "$file carries test code:" >&2
    sed 's/^/  /' <<<"$found" >&2
    status=1
  fi
done
exit $status
