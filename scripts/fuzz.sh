#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and runs each for SECONDS
# (default 60) on a copy of its corpus in tests/fuzz/<target>/. New inputs
# stay in build-fuzz/corpus/; a crash is written to build-fuzz/findings/<target>/
# and ends the script with a failure: add it to the corpus once it is fixed.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

scripts/install-deps.sh --fuzz

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
      -DQUILLET_FUZZ=ON -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j "$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
    for dir in tests/fuzz/*/; do
        targets+=("$(basename "$dir")")
    done
fi

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/common/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
failed=()
for target in "${targets[@]}"; do
    corpus=build-fuzz/corpus/$target
    findings=build-fuzz/findings/$target
    mkdir -p "$corpus" "$findings"
    cp -n tests/fuzz/"$target"/* "$corpus"/ 2>/dev/null || true
    echo "== $target: ${seconds}s on $(find "$corpus" -type f | wc -l) inputs"
    if ! build-fuzz/fuzz/fuzz_"$target" "$corpus" -max_total_time="$seconds" \
            -timeout=30 -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 \
            -artifact_prefix="$findings"/ 2>build-fuzz/"$target".log; then
        failed+=("$target")
        tail -n 60 build-fuzz/"$target".log
    else
        grep -E "^stat::(number_of_executed_units|new_units_added)" build-fuzz/"$target".log || true
    fi
done
if ((${#failed[@]})); then
    echo "findings in: ${failed[*]} (see build-fuzz/findings/)"
    exit 1
fi
echo "no findings"
