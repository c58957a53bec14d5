#!/usr/bin/env bash
# Times a full ./test.sh as a fresh machine would run it: a new clone of this checkout's commit in
# a new temporary folder (no build folder, no kept fuzz corpus), pinned to the processors given.
#
#   bench/test-time.sh [CPUS] [COMMIT]   CPUS a list for taskset (default 0,1: the two processors
#                                        the project's time limit is set for); COMMIT default HEAD
#
# Prints ./test.sh's own stage times, its status and the load average before and after; the
# clone, with test.sh's whole output in test.log, is kept for a look at the build folders'
# .ninja_log (each compile's time) and the tests' times (Testing/Temporary/).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cpus=${1:-0,1}
commit=$(git -C "$root" rev-parse "${2:-HEAD}")
work=$(mktemp -d "${TMPDIR:-/tmp}/velbrin-test-time.XXXXXX")
git clone -q "$root" "$work/velbrin"
git -C "$work/velbrin" checkout -q "$commit"
before=$(uptime)
status=0
VELBRIN_FUZZ_CORPUS="$work/fuzz-corpus" taskset -c "$cpus" "$work/velbrin/test.sh" \
  >"$work/test.log" 2>&1 || status=$?
after=$(uptime)
echo "commit ${commit:0:7} on processors $cpus: ./test.sh exited with status $status"
sed -n '/^Stage times:/,/^  total/p' "$work/test.log"
echo "load before: ${before##*load average: }"
echo "load after:  ${after##*load average: }"
echo "clone and output: $work"
