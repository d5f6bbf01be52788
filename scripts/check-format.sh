#!/usr/bin/env bash
# Fails when a C++ source of the project differs from what clang-format makes
# of it with the checked-in .clang-format, naming the files that differ.
#   CLANG_FORMAT  the formatter to use (default: clang-format)
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null; then
  echo "check-format: $formatter not found" >&2
  exit 1
fi
list_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.cpp' '*.h'
  else
    find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0
  fi
}
# One formatter process per batch of files; --dry-run names every file that
# would change.
if ! list_sources | xargs -0 -n 64 "$formatter" --style=file --dry-run -Werror 2>/tmp/check-format.$$; then
  echo "check-format: not formatted (run: clang-format -i FILE):" >&2
  grep -o '^[^:]*\.\(cpp\|h\)' /tmp/check-format.$$ | sort -u | sed 's/^/  /' >&2
  rm -f /tmp/check-format.$$
  exit 1
fi
rm -f /tmp/check-format.$$
echo "check-format: every source is formatted"
