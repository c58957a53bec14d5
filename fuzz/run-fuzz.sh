#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time.
#
#   fuzz/run-fuzz.sh [--long] [--seconds N] [--runs N] [--jobs N] [--parallel N] [--seed N]
#                    [--corpus DIR] [--seeds DIR] [--no-build] [TARGET...]
#
#   --long       every target for minutes: --seconds 300 --runs 0, unless given after it
#   --seconds N  stop each target after N seconds (default 20)
#   --runs N     ... or after N inputs, whichever comes first (default: per target, about what
#                20 seconds give on an idle machine; 0: no limit)
#   --jobs N     run N fuzzing processes per target (libFuzzer's fork mode; default 1)
#   --parallel N run N targets at once (default: one per processor)
#   --seed N     libFuzzer's random seed (default 0: a new one each run, which the report names,
#                so that a run explores what the runs before did not; a seed repeats a run)
#   --corpus DIR where each target's corpus is kept between runs, outside the checkout (default
#                $VELBRIN_FUZZ_CORPUS, else ~/.cache/velbrin/fuzz-corpus)
#   --seeds DIR  each target's seeds from DIR/<target>, as a build with tests wrote them (test.sh
#                gives build/fuzz/seeds), instead of building the seed writer here and running it
#   --no-build   use the binaries already in build-fuzz/
#   TARGET       picture_load, jpeg_complete, ... (default: every target that was built)
#
# Each target starts from its generated seeds, the inputs kept in fuzz/regressions/<target>/ and
# its kept corpus in DIR/<target>/, which gains the new inputs it finds; after the run the kept
# corpus is merged (libFuzzer's -merge=1: the inputs that add no coverage are dropped), so that
# it grows with what the runs find and not with their count. A crash, a leak, a timeout, an
# out-of-memory or any sanitizer report stops the run with a non-zero status, and the input is
# left in build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20 runs="" jobs=1 seed=0 build=1 parallel=$(nproc) seeds=""
kept="${VELBRIN_FUZZ_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/velbrin/fuzz-corpus}"
targets=()
while (($#)); do
  case "$1" in
    --long) seconds=300; runs=0; shift ;;
    --corpus) kept="$2"; shift 2 ;;
    --seeds) seeds="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --parallel) parallel="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    -*) echo "run-fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

out="$PWD/build-fuzz"
# libx265 (HEIC seeds, through libheif) keeps an allocation to the end: not a leak of ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/sanitizer/lsan.supp}"
if ((build)); then
  cmake -S . -B "$out" -G Ninja \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -D_GLIBCXX_ASSERTIONS" -DVELBRIN_WERROR=ON \
    -DVELBRIN_FUZZ=ON -DVELBRIN_BUILD_GUI=OFF -DVELBRIN_BUILD_TESTS=OFF >/dev/null
  # With --seeds, the targets alone: the seed writer and the fixtures it is made of were built
  # by the build that wrote the seeds.
  what=velbrin_fuzz_all
  [[ -n "$seeds" ]] && what=velbrin_fuzz_targets
  cmake --build "$out" -j"${VELBRIN_JOBS:-2}" --target "$what"
fi
seeds="${seeds:-$out/fuzz/seeds}"

if ((${#targets[@]} == 0)); then
  for bin in "$out"/fuzz/velbrin_fuzz_*; do
    [[ "$bin" == *velbrin_fuzz_seeds || ! -x "$bin" || -d "$bin" ]] && continue
    targets+=("${bin##*/velbrin_fuzz_}")
  done
fi

# What each target may take: input size, seconds per input, the largest single allocation, and
# the default number of inputs. A reader must never allocate by a header's claim alone, so the
# picture load test gets a tight allocation limit; the JPEG decode holds libjpeg's buffers for up
# to 4 megapixels.
target_options() {
  case "$1" in
    picture_load) echo "-max_len=65536 -timeout=10 -malloc_limit_mb=128 40000" ;;
    jpeg_complete) echo "-max_len=32768 -timeout=20 -malloc_limit_mb=512 50000" ;;
    # A HEIF input may decode (strict) up to 4 megapixels, a JPEG XL input a megapixel.
    heif_reader) echo "-max_len=65536 -timeout=20 -malloc_limit_mb=512 8000" ;;
    jxl_reader) echo "-max_len=65536 -timeout=20 -malloc_limit_mb=512 8000" ;;
    # Every kind's row decoder: HEIF and JPEG XL hold a whole picture of up to 4 megapixels.
    picture_rows) echo "-max_len=65536 -timeout=20 -malloc_limit_mb=512 15000" ;;
    # A RAW input may unpack, and a JPEG 2000 input decode, up to a megapixel.
    raw_reader|jp2_reader) echo "-max_len=65536 -timeout=20 -malloc_limit_mb=512 8000" ;;
    file_mask) echo "-max_len=1024 -timeout=10 -malloc_limit_mb=64 120000" ;;
    # The content mode's readers hold a scratch buffer and one row, whatever the picture.
    # The fast inflater and zlib each give at most a mebibyte of any stream.
    inflate) echo "-max_len=65536 -timeout=10 -malloc_limit_mb=64 60000" ;;
    png_reader|gif_reader) echo "-max_len=65536 -timeout=10 -malloc_limit_mb=64 40000" ;;
    # A picture of up to the fuzz targets' cap of 2^20 pixels is decoded (RGBA, and an
    # animation's two canvases); libtiff's single allocations stop at 64 MiB.
    webp_reader) echo "-max_len=65536 -timeout=10 -malloc_limit_mb=256 30000" ;;
    tiff_reader) echo "-max_len=65536 -timeout=10 -malloc_limit_mb=256 30000" ;;
    # The search for zero-filled data walks a file's structure and allocates nothing of its own.
    zero_fill) echo "-max_len=65536 -timeout=10 -malloc_limit_mb=64 40000" ;;
    *) echo "-max_len=1024 -timeout=10 -malloc_limit_mb=64 60000" ;;
  esac
}

# A small quarantine keeps freed memory in cache: twice the inputs per second, and a use after
# free is still caught within the input that made it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=16}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
# One target: its report lines go to $out/fuzz-<target>.result, its first line "ok" or "FAILED".
fuzz_one() {
  local target=$1
  local bin="$out/fuzz/velbrin_fuzz_$target"
  local corpus="$kept/$target" artifacts="$out/artifacts/$target"
  local result_file="$out/fuzz-$target.result"
  # Where the corpus cannot be kept (no home, a read-only one), the build's folder keeps it.
  mkdir -p "$corpus" 2>/dev/null && [[ -w "$corpus" ]] || corpus="$out/corpus/$target"
  mkdir -p "$corpus" "$artifacts"
  local inputs=("$seeds/$target")
  [[ -d "fuzz/regressions/$target" ]] && inputs+=("$PWD/fuzz/regressions/$target")
  local options target_runs limits args
  read -r -a options <<<"$(target_options "$target")"
  target_runs="${runs:-${options[-1]}}"
  unset 'options[-1]'
  limits=(-max_total_time="$seconds")
  ((target_runs > 0)) && limits+=(-runs="$target_runs")
  ((jobs > 1)) && limits+=(-fork="$jobs")
  args=("${options[@]}" -seed="$seed" -print_final_stats=1 "${limits[@]}" -artifact_prefix="$artifacts/")
  local log="$out/fuzz-$target.log" start=$SECONDS result
  if "$bin" "${args[@]}" "$corpus" "${inputs[@]}" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
  fi
  local execs used_seed
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  used_seed=$(sed -n 's/^INFO: Seed: *//p' "$log" | head -1)
  # The kept corpus, merged: what adds no coverage goes.
  if [[ "$result" == ok ]]; then
    local merged="$corpus.merging"
    rm -rf "$merged" && mkdir -p "$merged"
    if "$bin" "${options[@]}" -merge=1 "$merged" "$corpus" >"$log.merge" 2>&1; then
      rm -rf "$corpus" && mv "$merged" "$corpus"
    else
      rm -rf "$merged"
    fi
  fi
  {
    echo "$result"
    printf '  fuzz %-14s %-6s %4ds  %s inputs run, seed %s, corpus %s files\n' \
      "$target" "$result" "$((SECONDS - start))" "${execs:-?}" "${used_seed:-?}" \
      "$(find "$corpus" -type f | wc -l)"
    if [[ "$result" == FAILED ]]; then
      grep -E 'ERROR|SUMMARY|runtime error|check failed|Test unit written' "$log" | head -20 | sed 's/^/    /'
      echo "    full log: $log"
      echo "    replay: $bin $artifacts/<file>; keep the input as fuzz/regressions/$target/<name>"
      echo "    the same run: fuzz/run-fuzz.sh --seed ${used_seed:-?} --no-build $target"
    fi
  } >"$result_file"
}

for target in "${targets[@]}"; do
  [[ -x "$out/fuzz/velbrin_fuzz_$target" ]] || { echo "run-fuzz.sh: no such target: $target" >&2; exit 2; }
  [[ -d "$seeds/$target" ]] || { echo "run-fuzz.sh: no seeds for $target in $seeds" >&2; exit 2; }
done
# The targets run side by side, --parallel at a time; each stops at its own input count, so a
# run explores the same inputs however many run at once.
started=$SECONDS
for target in "${targets[@]}"; do
  rm -f "$out/fuzz-$target.result"
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  fuzz_one "$target" &
done
wait
status=0
for target in "${targets[@]}"; do
  result_file="$out/fuzz-$target.result"
  if [[ ! -f "$result_file" ]]; then
    echo "  fuzz $target: no result" >&2
    status=1
    continue
  fi
  [[ "$(head -1 "$result_file")" == ok ]] || status=1
  tail -n +2 "$result_file"
done
echo "  fuzzing time: $((SECONDS - started))s"
exit "$status"
