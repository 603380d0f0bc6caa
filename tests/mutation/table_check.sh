#!/bin/bash
# Checks of the mutation table and its tool, quick beside the mutation check:
# every mutation of mutations.txt finds its pattern exactly once in the source
# as it stands, and the tool refuses, loudly, a pattern that is gone or found
# twice and a malformed table.
#
#   table_check.sh MUTATION_DIR SCRATCH_DIR
set -u
here=$1
scratch=$2
source_dir=$(cd "$here/../.." && pwd)
mutate="python3 $here/mutate.py"
failures=0
check() {  # check WHAT EXPECTED-STATUS(0|1) PATTERN-IN-OUTPUT command...
    local what=$1 expected=$2 pattern=$3
    shift 3
    local output status
    output=$("$@" 2>&1)
    status=$?
    if { [ "$expected" = 0 ] && [ $status -ne 0 ]; } || { [ "$expected" = 1 ] && [ $status -eq 0 ]; } ||
        ! grep -q -- "$pattern" <<<"$output"; then
        echo "FAILED: $what (status $status): $output"
        failures=$((failures + 1))
    fi
}
rm -rf "$scratch" && mkdir -p "$scratch/tree/src" || exit 1

# The real table against the real source, each mutation on a copy of its file.
list=$($mutate "$here/mutations.txt" list) || { echo "FAILED: the table does not read"; exit 1; }
[ "$(wc -l <<<"$list")" -ge 10 ] || { echo "FAILED: fewer than 10 mutations in the table"; exit 1; }
while read -r name runner budget file; do
    mkdir -p "$scratch/real/$(dirname "$file")"
    cp "$source_dir/$file" "$scratch/real/$file"
    check "$name applies to $file" 0 "" $mutate "$here/mutations.txt" apply "$name" "$scratch/real"
    if cmp -s "$source_dir/$file" "$scratch/real/$file"; then
        echo "FAILED: $name left $file as it was"
        failures=$((failures + 1))
    fi
    case "$runner" in
        chaos_brannic|chaos_zelvane) ;;
        *) echo "FAILED: $name names no campaign runner: $runner"; failures=$((failures + 1));;
    esac
done <<<"$list"

# A small table over a small tree.
printf 'if (ok && reply == sum) {\n    pass();\n}\nfail(); fail();\n' >"$scratch/tree/src/a.cpp"
cat >"$scratch/once.txt" <<'TABLE'
name: once
runner: chaos_brannic
budget: 10
file: src/a.cpp
find: if (ok && reply == sum) {
replace: if (ok) {
TABLE
sed 's/^find: .*/find: if (reply == checksum) {/' "$scratch/once.txt" >"$scratch/gone.txt"
sed 's/^find: .*/find: fail();/' "$scratch/once.txt" >"$scratch/twice.txt"
grep -v '^budget' "$scratch/once.txt" >"$scratch/short.txt"
{ cat "$scratch/once.txt"; echo; cat "$scratch/once.txt"; } >"$scratch/double.txt"
check "a pattern found once is replaced" 0 "" $mutate "$scratch/once.txt" apply once "$scratch/tree"
grep -q '^if (ok) {$' "$scratch/tree/src/a.cpp" || { echo "FAILED: the pattern was not replaced"; failures=$((failures + 1)); }
check "a pattern that is gone" 1 "occurs 0 times in src/a.cpp, not once" $mutate "$scratch/gone.txt" apply once "$scratch/tree"
check "a pattern found twice" 1 "occurs 2 times in src/a.cpp, not once" $mutate "$scratch/twice.txt" apply once "$scratch/tree"
check "a record without its budget" 1 "lacks budget" $mutate "$scratch/short.txt" list
check "a name given twice" 1 "given twice" $mutate "$scratch/double.txt" list
check "an unknown mutation" 1 "unknown mutation other" $mutate "$scratch/once.txt" apply other "$scratch/tree"

# The copy: a file put back to an older text must be newer than what the
# build made of the mutant, or the build tree keeps the mutant.
mkdir -p "$scratch/sync/src/a" "$scratch/sync/copy/a" "$scratch/sync/copy/build" "$scratch/sync/src/build"
echo original >"$scratch/sync/src/a/f.cpp"
echo same >"$scratch/sync/src/a/g.cpp"
touch -d "2001-01-01" "$scratch/sync/src/a/f.cpp" "$scratch/sync/src/a/g.cpp"
echo mutant >"$scratch/sync/copy/a/f.cpp"
cp -p "$scratch/sync/src/a/g.cpp" "$scratch/sync/copy/a/g.cpp"
echo gone >"$scratch/sync/copy/a/old.cpp"
echo kept >"$scratch/sync/copy/build/object.o"
echo skipped >"$scratch/sync/src/build/object.o"
touch "$scratch/sync/stamp"
check "the copy is brought in line" 0 "" $mutate sync "$scratch/sync/src" "$scratch/sync/copy"
if [ "$(cat "$scratch/sync/copy/a/f.cpp")" != original ] || [ ! "$scratch/sync/copy/a/f.cpp" -nt "$scratch/sync/stamp" ] ||
    [ "$scratch/sync/copy/a/g.cpp" -nt "$scratch/sync/stamp" ] || [ -e "$scratch/sync/copy/a/old.cpp" ] ||
    [ "$(cat "$scratch/sync/copy/build/object.o")" != kept ]; then
    echo "FAILED: the copy: a changed file is not written anew with the time of now, an unchanged one is," \
         "a file gone from the source stays, or the build tree was touched"
    failures=$((failures + 1))
fi

if [ $failures -gt 0 ]; then
    echo "table check: $failures failed"
    exit 1
fi
echo "table check: $(wc -l <<<"$list") mutations find their patterns once; the tool refuses what it must"
