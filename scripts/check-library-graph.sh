#!/usr/bin/env bash
# Prints the dependency graph of the project's own libraries, as CMake states it, and fails when
# the graph has a cycle (two libraries that cannot be understood, tested or linked one without the
# other) or differs from the "library -> links" table of ARCHITECTURE.md (a map that no longer
# matches the build misleads its next reader more than no map).
#   scripts/check-library-graph.sh [build-dir]     (default: build-graph/)
# Each line "A -> B C" says that library A links B and C (public, private or interface alike);
# programs, tests and libraries from outside the project are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-graph}"
mkdir -p "$dir"
# CMake reads these options from the build folder: only the project's libraries, no programs.
cat > "$dir/CMakeGraphVizOptions.cmake" <<'EOF'
set(GRAPHVIZ_EXECUTABLES FALSE)
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_CUSTOM_TARGETS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS ".*::.*")
EOF
cmake -S . -B "$dir" -G Ninja -DTL_BUILD_TESTS=ON -DTL_BUILD_BENCH=ON \
      --graphviz="$dir/libraries.dot" >/dev/null
python3 - "$dir/libraries.dot" ARCHITECTURE.md <<'EOF'
import re
import sys

text = open(sys.argv[1]).read()
# Legend nodes live in their own cluster; everything else is a target of ours.
body = re.sub(r"subgraph clusterLegend \{.*?\n\}", "", text, flags=re.S)
names = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)"', body))
edges = {name: set() for name in names.values()}
for source, target in re.findall(r'"(node\d+)" -> "(node\d+)"', body):
    if source != target:
        edges[names[source]].add(names[target])

for name in sorted(edges, key=str.lower):
    print(f"{name} -> {' '.join(sorted(edges[name], key=str.lower)) or '(none)'}")

# Depth-first search; a grey node met again closes a cycle.
WHITE, GREY, BLACK = 0, 1, 2
colour = {name: WHITE for name in edges}
cycles = []

def visit(name, path):
    colour[name] = GREY
    path.append(name)
    for nxt in sorted(edges[name]):
        if colour[nxt] == GREY:
            cycles.append(path[path.index(nxt):] + [nxt])
        elif colour[nxt] == WHITE:
            visit(nxt, path)
    path.pop()
    colour[name] = BLACK

sys.setrecursionlimit(10000)
for name in sorted(edges):
    if colour[name] == WHITE:
        visit(name, [])

# The document's table: the code blocks of its "Libraries and what they link" section, one line
# "library -> links   what it is" per library (links separated by one space, the description
# after two or more; continuation lines start with a space).
section = re.search(r"^## Libraries and what they link\n(.*?)(?=^## )", open(sys.argv[2]).read(),
                    flags=re.S | re.M)
documented = {}
for block in re.findall(r"```\n(.*?)```", section.group(1) if section else "", flags=re.S):
    for line in block.splitlines():
        entry = re.match(r"(\S+)\s+->\s+(.*)", line)
        if entry:
            links = re.split(r"\s{2,}", entry.group(2).strip())[0].split()
            documented[entry.group(1)] = set() if links == ["(none)"] else set(links)

differences = []
for name in sorted(set(edges) | set(documented), key=str.lower):
    if name not in documented:
        differences.append(f"{name}: in the build, not in ARCHITECTURE.md")
    elif name not in edges:
        differences.append(f"{name}: in ARCHITECTURE.md, not in the build")
    elif documented[name] != edges[name]:
        missing = " ".join(sorted(edges[name] - documented[name])) or "-"
        extra = " ".join(sorted(documented[name] - edges[name])) or "-"
        differences.append(f"{name}: links not in ARCHITECTURE.md: {missing}; "
                           f"in ARCHITECTURE.md, not linked: {extra}")

for cycle in cycles:
    print("CYCLE: " + " -> ".join(cycle), file=sys.stderr)
for difference in differences:
    print("ARCHITECTURE.md: " + difference, file=sys.stderr)
if cycles or differences:
    sys.exit(1)
print(f"{len(edges)} libraries, no cycle, as ARCHITECTURE.md states")
EOF
