#!/usr/bin/env bash
# Mutation run: breaks one behaviour at a time in a scratch copy of the tree
# and runs the suites that should notice. Every mutation is a small source
# change listed in scripts/mutations.txt; a mutation that the suites let
# pass "survives". The run fails when any mutation survives, when a
# mutation no longer applies (its text is gone or found twice: the code
# moved and the list must follow), or when a mutated tree does not build.
#
#   scripts/mutate.sh [--list] [--check [REV]] [--keep] [--jobs N] [NAME-PATTERN...]
#
# NAME-PATTERN picks mutations whose name contains it (all by default).
# --check only tells whether every entry still applies, to the working tree
# or to the files of the git revision REV, without building anything.
# The scratch copy and its sanitizer build live in build/mutate/ and are
# reused: each mutation rebuilds only what it touched.
#
# Record format of scripts/mutations.txt (records end at a blank line):
#   name:  what is broken
#   file:  path below the repository root
#   from:  exact text, found exactly once in the file ("\n" is a line end,
#          "\\n" a backslash and an n as in a C string)
#   to:    its replacement (may be empty); from/to pairs may repeat
#   tests: test executables, each optionally =GTEST_FILTER
set -euo pipefail
set -f  # patterns and filters are never file names
root="$(cd "$(dirname "$0")/.." && pwd)"
list="$root/scripts/mutations.txt"
work="$root/build/mutate"
src="$work/src"
build="$work/build"
jobs=6
keep=0
only_list=0
check=0
check_rev=""
patterns=()
while [ $# -gt 0 ]; do
  case "$1" in
    --list) only_list=1 ;;
    --check)
      check=1
      if [ $# -gt 1 ] && [ "${2#-}" = "$2" ] && git -C "$root" rev-parse --verify -q "$2^{commit}" >/dev/null; then
        check_rev="$2"; shift
      fi
      ;;
    --keep) keep=1 ;;
    --jobs) jobs="$2"; shift ;;
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) patterns+=("$1") ;;
  esac
  shift
done

# --- the list ---------------------------------------------------------------
# Parsed into parallel arrays; edits of one mutation are joined with \x1e
# (from \x1f to).
names=(); files=(); edits=(); tests=()
flush() {
  if [ -n "${cur_name:-}" ]; then
    names+=("$cur_name"); files+=("$cur_file"); edits+=("$cur_edits"); tests+=("$cur_tests")
  fi
  cur_name=""; cur_file=""; cur_edits=""; cur_tests=""; cur_from=""
}
cur_name=""; flush
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    '#'*) continue ;;
    '') flush ;;
    name:*) cur_name="${line#name:}"; cur_name="${cur_name# }" ;;
    file:*) cur_file="${line#file:}"; cur_file="${cur_file# }" ;;
    from:*) cur_from="${line#from:}"; cur_from="${cur_from# }" ;;
    to:*)
      to="${line#to:}"; to="${to# }"
      cur_edits+="${cur_edits:+$'\x1e'}${cur_from}"$'\x1f'"${to}"
      ;;
    tests:*) cur_tests="${line#tests:}"; cur_tests="${cur_tests# }" ;;
    *) echo "mutate: unreadable line in $list: $line" >&2; exit 2 ;;
  esac
done < "$list"
flush

selected=()
for i in "${!names[@]}"; do
  if [ ${#patterns[@]} -eq 0 ]; then selected+=("$i"); continue; fi
  for p in "${patterns[@]}"; do
    case "${names[$i]}" in *"$p"*) selected+=("$i"); break ;; esac
  done
done
if [ "$only_list" = 1 ]; then
  for i in "${selected[@]}"; do printf '%-60s %s\n' "${names[$i]}" "${tests[$i]}"; done
  exit 0
fi
[ ${#selected[@]} -gt 0 ] || { echo "mutate: no mutation matches" >&2; exit 2; }

# Counts the occurrences of every edit's text; prints the entries that do
# not apply. $1: a directory holding the files, or "" for git revision $2.
count_edits() {
  local i edit from file text bad=0 IFS
  for i in "${selected[@]}"; do
    if [ -n "$1" ]; then
      text="$(cat "$1/${files[$i]}" 2>/dev/null)" || text=""
    else
      text="$(git -C "$root" show "$2:${files[$i]}" 2>/dev/null)" || text=""
    fi
    IFS=$'\x1e'
    for edit in ${edits[$i]}; do
      from="${edit%%$'\x1f'*}"
      n="$(MUTATE_FROM="$from" perl -0777 -e '
          my $from = $ENV{MUTATE_FROM};
          for ($from) { s/\\\\n/\x00/g; s/\\n/\n/g; s/\x00/\\n/g; }
          local $/; my $text = <STDIN>;
          my $count = () = $text =~ /\Q$from\E/g; print $count;' <<<"$text")"
      if [ "$n" != 1 ]; then
        echo "NOT APPLIED  ${names[$i]}: text found $n times in ${files[$i]}: $from"
        bad=1
      fi
    done
    unset IFS
  done
  return $bad
}

if [ "$check" = 1 ]; then
  if [ -n "$check_rev" ]; then
    count_edits "" "$check_rev" && echo "mutate: every entry applies to $check_rev"
  else
    count_edits "$root" "" && echo "mutate: every entry applies to the working tree"
  fi
  exit $?
fi

# --- the scratch copy ---------------------------------------------------------
# Files that changed since the last run are copied with a fresh time stamp,
# unchanged ones are left alone so that the build stays incremental.
mkdir -p "$src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard) |
  while IFS= read -r -d '' f; do
    [ -f "$root/$f" ] || continue
    if ! cmp -s "$root/$f" "$src/$f"; then
      mkdir -p "$(dirname "$src/$f")"
      cp "$root/$f" "$src/$f"
      touch "$src/$f"
    fi
  done

targets=()
for i in "${selected[@]}"; do
  for t in ${tests[$i]}; do targets+=("${t%%=*}"); done
done
mapfile -t targets < <(printf '%s\n' "${targets[@]}" | sort -u)

echo "mutate: building the scratch copy (${targets[*]})"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DWHEREWIT_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs" --target wherewit "${targets[@]}" >"$work/build.log" 2>&1 ||
  { echo "mutate: the unmutated copy does not build (see $work/build.log)" >&2; exit 2; }

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

executable() {
  find "$build/tests" -type f -name "$1" -perm -u+x -print -quit
}

# Runs "exe[=filter] ..."; prints the first that fails, returns 1 then.
run_tests() {
  local spec exe filter path
  for spec in $1; do
    exe="${spec%%=*}"
    filter=""
    [ "$spec" != "$exe" ] && filter="${spec#*=}"
    path="$(executable "$exe")"
    if [ -z "$path" ]; then
      echo "no executable $exe"
      return 2
    fi
    # The shell's own word on a test that died of a signal stays out of the
    # report: the test's output is in last-test.log.
    if ! (cd "$(dirname "$path")" &&
          timeout 600 "$path" ${filter:+--gtest_filter="$filter"} >"$work/last-test.log" 2>&1) \
        2>/dev/null; then
      echo "$spec"
      return 1
    fi
  done
  return 0
}

echo "mutate: the unmutated suites"
mapfile -t specs < <(for i in "${selected[@]}"; do printf '%s\n' ${tests[$i]}; done | sort -u)
if ! failed="$(run_tests "${specs[*]}")"; then
  echo "mutate: $failed fails without any mutation (see $work/last-test.log)" >&2
  exit 2
fi

# Applies the edits of mutation i to $src; prints why it cannot.
apply() {
  local i="$1" file="$src/${files[$1]}" edit from to
  [ -f "$file" ] || { echo "no file ${files[$i]}"; return 1; }
  local IFS=$'\x1e'
  for edit in ${edits[$i]}; do
    from="${edit%%$'\x1f'*}"
    to="${edit#*$'\x1f'}"
    if ! MUTATE_FROM="$from" MUTATE_TO="$to" perl -0777 -i -e '
        my $from = $ENV{MUTATE_FROM}; my $to = $ENV{MUTATE_TO};
        for ($from, $to) { s/\\\\n/\x00/g; s/\\n/\n/g; s/\x00/\\n/g; }
        local $/; my $text = <>;
        my $count = () = $text =~ /\Q$from\E/g;
        if ($count != 1) { print $text; print STDERR "$count\n"; exit 1; }
        $text =~ s/\Q$from\E/$to/;
        print $text;' "$file" 2>"$work/apply.err"; then
      echo "text found $(cat "$work/apply.err") times: $from"
      return 1
    fi
  done
}

killed=0; survived=0; broken=0
survivors=()
for i in "${selected[@]}"; do
  name="${names[$i]}"
  file="$src/${files[$i]}"
  cp -p "$file" "$work/original"
  if ! why="$(apply "$i")"; then
    echo "NOT APPLIED  $name: $why"
    broken=$((broken + 1)); survivors+=("$name (does not apply)")
    cp -p "$work/original" "$file"
    continue
  fi
  touch "$file"
  build_targets=()
  for t in ${tests[$i]}; do build_targets+=("${t%%=*}"); done
  if ! cmake --build "$build" -j "$jobs" --target wherewit "${build_targets[@]}" \
      >"$work/build.log" 2>&1; then
    echo "NOT BUILT    $name (see $work/build.log)"
    broken=$((broken + 1)); survivors+=("$name (does not build)")
  elif failed="$(run_tests "${tests[$i]}")"; then
    echo "SURVIVED     $name"
    survived=$((survived + 1)); survivors+=("$name")
    if [ "$keep" = 1 ]; then
      echo "mutate: --keep: $file is left mutated"
      exit 1
    fi
  else
    first="$(grep -m1 -E '^\[  FAILED  \]|ERROR: AddressSanitizer|runtime error' "$work/last-test.log" || true)"
    echo "killed       $name (by $failed${first:+: $first})"
    killed=$((killed + 1))
  fi
  cp "$work/original" "$file"
  touch "$file"
done

# Leave the scratch build matching the tree again.
cmake --build "$build" -j "$jobs" --target wherewit "${targets[@]}" >"$work/build.log" 2>&1 || true

echo "mutate: $killed killed, $survived survived, $broken not applied or not built"
if [ ${#survivors[@]} -gt 0 ]; then
  printf 'mutate: survivor: %s\n' "${survivors[@]}"
  exit 1
fi
