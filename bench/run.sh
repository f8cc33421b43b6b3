#!/usr/bin/env bash
# The benchmark: builds taverlin and the reference program (in build-bench/, or in
# $TAVERLIN_BENCH_BUILD_DIR) and measures both side by side on a headless desktop; prints the
# report (see bench/bench.py). Takes some 15 minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/install-deps.sh"
exec /usr/bin/python3 "$root/bench/bench.py" "$@"
