# Sourced by scripts/bench --beside, after the build: calls side by side with
# other work. Each row times many calls in one host process and gives the
# median and the 99th percentile, in us, with GCC's runtime waiting as it does
# by default (spinning a while, then sleeping) and passively
# (OMP_WAIT_POLICY=passive): in the stand-in host (mexhost with libgomp
# started), in it with the baseline module whose workers stay where they wake,
# and in Octave. Beside nothing, one CPU-bound process, one per processor and a
# build of this project; then two host processes calling at once, and the same
# with each held to one CPU by its affinity mask (each then runs a team of one).

# One host process: HOST POLICY ENTRIES LIST CALLS PAUSE_MS, with a prefix
# command (taskset) in $pin.
calls_in() {
  local host=$1 policy=$2
  shift 2
  local env=()
  [ "$policy" = passive ] && env=(OMP_WAIT_POLICY=passive)
  case $host in
    stand-in) env "${env[@]}" $pin "$mexhost" --runtime libgomp.so.1 --global --calls "$@" \
      "$build/gateway/meshLookup.mexa64" ;;
    baseline) env "${env[@]}" $pin "$mexhost" --runtime libgomp.so.1 --global --calls "$@" \
      "$build/baseline/meshLookup.mexa64" ;;
    Octave) env "${env[@]}" MESHLOOKUP_OCTAVE_DIR="$build/octave" MESHLOOKUP_CALLS="$*" $pin \
      octave-cli --no-history --norc --no-window-system "$root/bench/calls.m" ;;
  esac | sed -E 's/^median ([0-9.]+) us, 99th percentile ([0-9.]+) us.*/\1 \/ \2/'
}

load_pids=()
# start_load KIND: nothing, cpu (one busy loop), cpus (one per processor), or
# build (this project's engine, tests and stand-in host built again and again
# in a scratch folder, $jobs jobs at a time). Each in a process group of its own.
start_load() {
  local k
  load_pids=()
  case $1 in
    cpu) setsid sh -c 'while :; do :; done' & load_pids+=($!) ;;
    cpus) for k in $(seq "$jobs"); do setsid sh -c 'while :; do :; done' & load_pids+=($!); done ;;
    build)
      setsid sh -c "while :; do cmake --build '$loadbuild' --target clean; \
        cmake --build '$loadbuild' -j $jobs; done >/dev/null 2>&1" &
      load_pids+=($!) ;;
  esac
  sleep 2
}
stop_load() {
  local p
  for p in "${load_pids[@]}"; do kill -- -"$p" 2>/dev/null || true; done
  for p in "${load_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  load_pids=()
}
trap stop_load EXIT

loadbuild="$root/build-bench-load"
quietly "$build/load-configure.log" cmake -S "$root" -B "$loadbuild" -DCMAKE_BUILD_TYPE=Release \
  -DMESHLOOKUP_TESTS=ON -DMESHLOOKUP_BENCH=OFF -DMESHLOOKUP_OCTAVE=OFF

pin=""
row() { printf '%-26s %-9s %-8s %-22s %-22s\n' "$@"; }
echo "Calls beside other work, median / 99th percentile in us: 2,000 calls of 1,000 entries"
echo "against a 16-entry list back to back, and 100 calls of 10 entries against 10 after 20 ms idle"
row beside host waiting "1,000 x 16" "10 x 10 after a pause"
for load in nothing cpu cpus build; do
  case $load in
    nothing) label=nothing ;; cpu) label="one CPU-bound process" ;;
    cpus) label="one per processor ($jobs)" ;; build) label="a build (-j $jobs)" ;;
  esac
  start_load "$load"
  for host in stand-in baseline Octave; do
    for policy in default passive; do
      # The baseline differs only where workers spin.
      [ "$host" = baseline ] && [ "$policy" = passive ] && continue
      row "$label" "$host" "$policy" "$(calls_in "$host" "$policy" 1000 16 2000 0)" \
        "$(calls_in "$host" "$policy" 10 10 100 20)"
    done
  done
  stop_load
done

echo
echo "Two host processes calling at once on an otherwise quiet machine, each: median / 99th"
echo "percentile in us; 100,000 calls of 1,000 x 16 and 2,000 of 20,000 x 256, back to back"
row "two at once" host waiting "1,000 x 16" "20,000 x 256"
for host in stand-in Octave; do
  for policy in default passive one-cpu-each; do
    small=$(mktemp) large=$(mktemp)
    for size in "1000 16 100000" "20000 256 2000"; do
      dest=$small
      [ "$size" = "1000 16 100000" ] || dest=$large
      pids=()
      for k in 0 1; do
        pin=""
        [ "$policy" = one-cpu-each ] && pin="taskset -c $((k % jobs))"
        # shellcheck disable=SC2086
        (calls_in "$host" "${policy/one-cpu-each/default}" $size 0 >>"$dest") &
        pids+=($!)
      done
      wait "${pids[@]}"
    done
    pin=""
    row "" "$host" "$policy" "$(paste -sd '|' "$small" | sed 's/|/, /')" \
      "$(paste -sd '|' "$large" | sed 's/|/, /')"
    rm -f "$small" "$large"
  done
done
