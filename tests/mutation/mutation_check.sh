#!/bin/bash
# Mutation check of the fault campaign: puts each small fault of mutations.txt
# into a copy of the sources, builds the campaign runner against the copy and
# runs the campaign over seeds 1, 2, ... until a seed fails. A mutation no
# seed catches within its budget, or whose pattern is no longer in the source,
# fails the check.
#
#   mutation_check.sh [--source DIR] [--scratch DIR] [--only NAME] [--survey N] [--jobs N]
#
#   --source DIR   the tree to copy (default: the tree this script is in)
#   --scratch DIR  where the copy and its build tree live, reused from run to
#                  run (default: /tmp/kit-mutation)
#   --only NAME    only this mutation
#   --survey N     instead: run seeds 1..N against each mutation and print how
#                  many failed (for judging the campaign; fails on nothing)
#   --jobs N       build jobs (default 6)
set -u
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
scratch=/tmp/kit-mutation
only=""
survey=0
jobs=6
fail() { echo "mutation check: $*" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --source|--scratch|--only|--survey|--jobs)
            [ $# -ge 2 ] || fail "$1 takes a value"
            case "$2" in *$'\n'*|"") fail "$1 takes a value on one line";; esac
            case "$1" in
                --source) source_dir=$(cd "$2" 2>/dev/null && pwd) || fail "no folder \"$2\"";;
                --scratch) scratch=$2;;
                --only) only=$2;;
                --survey) [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] && [ "$2" -le 100000 ] ||
                              fail "--survey takes a number of seeds from 1 to 100000, not \"$2\""
                          survey=$((10#$2));;
                --jobs) [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] || fail "--jobs takes a number from 1"
                        jobs=$((10#$2));;
            esac
            shift 2;;
        *) fail "unknown argument \"$1\"";;
    esac
done

table="$here/mutations.txt"
mutate="python3 $here/mutate.py $table"
list=$($mutate list) || exit 1
if [ -n "$only" ] && ! grep -q "^$only " <<<"$list"; then fail "no mutation named \"$only\""; fi

# The copy: every file of the source but its build trees and outputs. Files
# that did not change keep their times, so the build tree is reused; a file
# that differs (the source changed, or a mutation was left by a run cut short)
# is written anew and rebuilt.
copy="$scratch/src"
build="$copy/build/native"
mkdir -p "$copy" || fail "cannot make $copy"
python3 "$here/mutate.py" sync "$source_dir" "$copy" || fail "cannot copy $source_dir"
if [ ! -f "$build/build.ninja" ]; then
    (cd "$copy" && cmake --preset native >"$scratch/configure.log" 2>&1) ||
        { cat "$scratch/configure.log"; fail "cannot configure the copy"; }
fi

# Runs seeds first..first+count-1; prints the first failing seed or nothing.
first_failure() {
    "$build/tests/chaos/$1" --seeds "$3" --first "$2" --quiet >"$scratch/run.log" 2>&1
    local status=$?
    if [ $status -eq 0 ]; then return 0; fi
    local seed
    seed=$(sed -n 's/^---- seed \([0-9]*\) FAILED.*/\1/p' "$scratch/run.log" | head -1)
    if [ -z "$seed" ]; then echo "runner-ended-$status"; else echo "$seed"; fi
}

survived=0
broken=0
while read -r name runner budget file; do
    [ -z "$only" ] || [ "$name" = "$only" ] || continue
    original="$source_dir/$file"
    if ! $mutate apply "$name" "$copy" 2>"$scratch/apply.log"; then
        echo "BROKEN   $name: $(cat "$scratch/apply.log")"
        broken=$((broken + 1))
        continue
    fi
    touch "$copy/$file"
    if ! cmake --build "$build" --target "$runner" -j "$jobs" >"$scratch/build.log" 2>&1; then
        tail -20 "$scratch/build.log"
        echo "BROKEN   $name: the mutated copy does not build"
        broken=$((broken + 1))
    elif [ "$survey" -gt 0 ]; then
        "$build/tests/chaos/$runner" --seeds "$survey" --first 1 --quiet >"$scratch/run.log" 2>&1
        echo "SURVEY   $name: $(sed -n 's/^[a-z_]*: seeds .*: \([0-9]* run\), .* \([0-9]* failed\)$/\1, \2/p' "$scratch/run.log")"
    else
        # Batches that grow, so that an easy catch costs few seeds and a
        # hard one few runner starts.
        seed=1
        batch=10
        caught=""
        while [ "$seed" -le "$budget" ] && [ -z "$caught" ]; do
            count=$batch
            [ $((seed + count - 1)) -le "$budget" ] || count=$((budget - seed + 1))
            caught=$(first_failure "$runner" "$seed" "$count")
            seed=$((seed + count))
            batch=$((batch * 2))
        done
        if [ -n "$caught" ]; then
            echo "caught   $name: first at seed $caught (budget $budget)"
        else
            echo "SURVIVED $name: no seed of 1..$budget failed"
            survived=$((survived + 1))
        fi
    fi
    # Back to the source as it is, rebuilt on the next mutation's build (the
    # copy has the time of now, newer than the mutant's objects).
    rm -f "$copy/$file" && cp "$original" "$copy/$file"
done <<<"$list"

if [ $((survived + broken)) -gt 0 ]; then
    echo "mutation check: $survived survived, $broken broken"
    exit 1
fi
if [ "$survey" -gt 0 ]; then echo "mutation check: survey of $survey seeds done"; exit 0; fi
echo "mutation check: every mutation was caught"
