#!/usr/bin/env bash
# Fails when a C++ source of the tree is not formatted by the house .clang-format.
#   scripts/check_format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard '*.cpp' '*.h' | grep -v '^third_party/')
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -n 64 -P "$(nproc)" clang-format -i
  exit 0
fi
# The whole tree in a few clang-format runs side by side; each file that differs is named in
# clang-format's own diagnostics ("file:line:col: error: ...").
existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if printf '%s\0' "${existing[@]}" | xargs -0 -r -n 32 -P "$(nproc)" clang-format --dry-run --Werror >/dev/null 2>"$log"; then
  echo "format: every source follows .clang-format"
  exit 0
fi
mapfile -t bad < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' "$log" | sort -u)
if [ "${#bad[@]}" -eq 0 ]; then
  cat "$log" >&2
  echo "format: clang-format failed without naming a file" >&2
  exit 1
fi
printf 'not formatted: %s\n' "${bad[@]}" >&2
echo "format: ${#bad[@]} file(s) differ from .clang-format; run make format" >&2
exit 1
