#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build/fuzz and runs each for SECONDS seconds on a copy of its seed corpus. Fails when a
# target finds a crash, a sanitizer report or a broken property; the input that did it is kept
# in build/fuzz/findings/.
#   fuzz/run.sh [SECONDS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
jobs="${JOBS:-2}"
build=build/fuzz
targets=(command_tail_fuzzer number_from_text_fuzzer day_number_fuzzer message_index_fuzzer
         legacy_index_fuzzer message_store_fuzzer message_repair_fuzzer user_dates_fuzzer)

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
CC="${CC:-clang}" CXX="${CXX:-clang++}" cmake -S . -B "$build" "${generator[@]}" \
  -DAMORADA_FUZZ=ON -DAMORADA_TESTS=OFF -DAMORADA_SANITIZE=ON -DAMORADA_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/findings"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

failed=()
summary=()
for target in "${targets[@]}"; do
  corpus="$scratch/$target"
  mkdir -p "$corpus"
  cp fuzz/corpus/"$target"/* "$corpus"/
  log="$build/findings/$target.log"
  echo "== $target: ${seconds}s"
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target-" "$corpus" >"$log" 2>&1 || status=$?
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)"
  cov="$(sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/cov \1, ft \2, corpus \3/p' \
    <<<"$done_line")"
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    summary+=("$target: FAILED (status $status), see $log")
    tail -n 40 "$log"
  else
    summary+=("$target: ${execs:-?} execs, ${cov:-no coverage line}")
  fi
done

echo "== fuzzing, ${seconds}s per target"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
