#!/usr/bin/env bash
# Fails when a C++ source of the project differs from what clang-format makes
# of it with the checked-in .clang-format. Prints the files that differ.
#   CLANG_FORMAT  the formatter to use (default: clang-format)
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null; then
  echo "check-format: $formatter not found" >&2
  exit 1
fi
bad=()
while IFS= read -r -d '' file; do
  "$formatter" --style=file "$file" | cmp -s - "$file" || bad+=("$file")
done < <(if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
           git ls-files -z -- '*.cpp' '*.h'
         else
           find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0
         fi)
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: not formatted (run: clang-format -i FILE):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: every source is formatted"
