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
# The whole tree in a few clang-format runs side by side; only when one of them fails is each file
# checked alone, to name the ones that differ.
existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
if printf '%s\0' "${existing[@]}" | xargs -0 -r -n 32 -P "$(nproc)" clang-format --dry-run --Werror >/dev/null 2>&1; then
  echo "format: every source follows .clang-format"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if [ "${#bad[@]}" -gt 0 ]; then
  printf 'not formatted: %s\n' "${bad[@]}" >&2
  echo "format: ${#bad[@]} file(s) differ from .clang-format; run make format" >&2
  exit 1
fi
echo "format: every source follows .clang-format"
