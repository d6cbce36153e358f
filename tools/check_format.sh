#!/usr/bin/env bash
# The formatting check: every C and C++ file of our own code (the files git
# tracks, outside deps/ and services/) must be as clang-format writes it with
# the repository's .clang-format. The formatter is the one tools/setup.sh
# installs (QV_CLANG_FORMAT, Debian 12's clang-format-14): another version
# formats differently.
#   check_format.sh          lists each difference, exits 1 when there is one
#   check_format.sh --fix    formats the files in place
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
format=${QV_CLANG_FORMAT:-clang-format-14}
if ! command -v "$format" >/dev/null; then
  echo "check_format: $format is missing (tools/setup.sh installs it)" >&2
  exit 1
fi
cd "$top"
mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' ':!:deps/**' ':!:services/**')
if [ ${#files[@]} -eq 0 ]; then
  echo "check_format: no files (not a git checkout?)" >&2
  exit 1
fi
if [ "${1:-}" = --fix ]; then
  printf '%s\0' "${files[@]}" | xargs -0 "$format" -i
  exit 0
fi
out=$(printf '%s\0' "${files[@]}" | xargs -0 "$format" --dry-run -Werror 2>&1)
rc=$?
if [ $rc -ne 0 ]; then
  printf '%s\n' "$out" | grep -E '^[^ ].*: error:' | cut -d: -f1 | sort | uniq -c |
    awk '{print "check_format: " $2 ": " $1 " places"}'
  echo "check_format: ${#files[@]} files, some not formatted; bash tools/check_format.sh --fix formats them" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
