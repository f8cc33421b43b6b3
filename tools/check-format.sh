#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format (with .clang-format) makes of
# it, and names the files.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
differ=()
for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ ${#differ[@]} -ne 0 ]; then
    echo "Not formatted as .clang-format says (run clang-format -i on them):"
    printf '  %s\n' "${differ[@]}"
    exit 1
fi
echo "Formatting: all ${#files[@]} C++ files as .clang-format says."
