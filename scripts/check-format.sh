#!/usr/bin/env bash
# Checks that every C++ file in the repository is laid out as .clang-format says, with the
# clang-format of Debian 12 (14): a layout rule is only worth having if every file keeps it.
set -euo pipefail
source "$(dirname "$0")/command-line.sh"
usage_about="Checks that every C++ file in git is laid out as .clang-format says (clang-format 14): prints
the files that differ and fails if any does."
usage_options=(
    --fix "lay the files out instead of checking them"
)
usage_environment=(
    ZQ_CLANG_FORMAT "the clang-format program (default: clang-format-14)"
)
read_command_line "$@"
cd "$(dirname "$0")/.."
formatter=${ZQ_CLANG_FORMAT:-clang-format-14}
command -v "$formatter" > /dev/null || { echo "$formatter is not installed (scripts/install-dependencies.sh)"; exit 1; }

git rev-parse --is-inside-work-tree > /dev/null 2>&1 ||
    { echo "$(pwd) is not a git checkout: the files to check are the C++ files git holds." >&2; exit 1; }
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.mm')
[ "${#files[@]}" -gt 0 ] || { echo "git holds no C++ files here: there is nothing to check." >&2; exit 1; }
if [ -n "${option_fix:-}" ]; then
    "$formatter" -i "${files[@]}"
    exit 0
fi

# One clang-format over every file (a process per file costs more than the check itself): each
# place that differs is reported as "<file>:<line>:<column>: error: ...". A failure that names no
# file (a file it cannot read, a broken .clang-format) is shown as it is.
status=0
report=$("$formatter" --dry-run --Werror "${files[@]}" 2>&1 > /dev/null) || status=$?
mapfile -t differing < <(grep -oE '^[^:]+:[0-9]+:[0-9]+: error: code should be clang-formatted' <<< "$report" \
    | sed -E 's/:[0-9]+:[0-9]+: error: .*//' | sort -u)
if [ "$status" -ne 0 ] && [ "${#differing[@]}" -eq 0 ]; then
    echo "$report"
    echo "$formatter failed without naming a file that differs."
    exit 1
fi
if [ "${#differing[@]}" -gt 0 ]; then
    printf '%s\n' "${differing[@]}"
    echo "${#differing[@]} files are not laid out as .clang-format says: scripts/check-format.sh --fix lays them out."
    exit 1
fi
echo "All ${#files[@]} C++ files are laid out as .clang-format says."
