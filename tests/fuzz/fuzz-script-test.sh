#!/usr/bin/env bash
# scripts/fuzz.sh must fail when a target finds anything and pass otherwise. Each case plants
# one input in the corpus of a stand-in target that answers it as a libFuzzer target answers
# such a finding (the real targets need the clang build, and a real finding takes its time).
#   fuzz-script-test.sh <source folder>
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ulimit -c 0

cat > "$scratch/stand-in" <<'STAND_IN'
#!/usr/bin/env bash
for arg in "$@"; do
    case $arg in -*) continue ;; esac
    for input in "$arg"/*; do
        [ -f "$input" ] || continue
        case $(cat "$input") in
            crash) echo "==42==ERROR: AddressSanitizer: SEGV on unknown address"; kill -SEGV $$ ;;
            leak) echo "==42==ERROR: LeakSanitizer: detected memory leaks"; exit 1 ;;
            property) echo "Property broken: planted"; kill -ABRT $$ ;;
            slow) echo "ALARM: working on the last Unit for 11 seconds"; exit 70 ;;
            hang) exec sleep 600 ;;
        esac
    done
done
echo "stat::number_of_executed_units: 1000"
echo "Done 1000 runs in 1 second(s)"
STAND_IN
chmod +x "$scratch/stand-in"

failures=0
# run_case <what> <expected status> <planted input of the first target> [<of the second>]
run_case() {
    local what=$1 expected=$2 build="$scratch/build-$RANDOM$RANDOM"
    shift 2
    mkdir -p "$build"
    local targets=() index=0
    for planted in "$@"; do
        index=$((index + 1))
        cp "$scratch/stand-in" "$build/fuzz_stand_in_$index"
        mkdir -p "$build/corpus/fuzz_stand_in_$index"
        [ -z "$planted" ] || echo "$planted" > "$build/corpus/fuzz_stand_in_$index/planted"
        targets+=("fuzz_stand_in_$index")
    done
    (IFS=';'; echo -n "${targets[*]}") > "$build/fuzz-targets.txt"

    local status=0
    ZQ_FUZZ_BUILD="$build" ZQ_FUZZ_PREBUILT=1 ZQ_FUZZ_GRACE_SECONDS=1 \
        "$source_dir/scripts/fuzz.sh" 1 > "$build/output" 2>&1 || status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "FAILED: $what: status $status, expected $expected"; sed 's/^/    /' "$build/output"
        failures=$((failures + 1))
    elif [ "$#" -gt 1 ] && ! grep -q "== fuzz_stand_in_$# " "$build/output"; then
        echo "FAILED: $what: the last target did not run"; failures=$((failures + 1))
    else
        echo "ok: $what"
    fi
}

run_case "nothing found" 0 ""
run_case "a harmless input" 0 "harmless"
run_case "a crash" 1 crash
run_case "a leak" 1 leak
run_case "a broken property" 1 property
run_case "an input over its time" 1 slow
run_case "a target that stops answering" 1 hang
run_case "a crash in the first of two targets" 1 crash ""
run_case "a crash in the second of two targets" 1 "" crash

[ "$failures" -eq 0 ]
