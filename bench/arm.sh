# Sourced by scripts/bench --arm: 64-bit ARM, which no machine here has, counted
# and modelled rather than timed. The engine is cross-built with Debian's g++ at
# -O2, as Octave's pkg install builds it, and bench/arm/counts.cpp runs it under
# qemu-user with bench/arm/insn_count.c counting every instruction: a run's
# instructions are the difference between 2 and 1 repeats, divided by the key
# comparisons it makes (first match at position p: p + 1). Then llvm-mca models
# the inner loops' cycles on three ARM cores: the scalar loop (one comparison an
# iteration), the NEON group loop (16) and the transposed remainder loop (8).

arm="$root/build-arm-count"
mkdir -p "$arm"
choose_package qemu_user qemu-user qemu-user-static || true
ensure_packages g++-aarch64-linux-gnu gcc "$qemu_user"
# The newest llvm-mca this machine has, unless Debian offers a newer LLVM.
mca=$(ls /usr/bin/llvm-mca-* 2>/dev/null | sort -V | tail -n 1)
newest=$(apt-cache pkgnames llvm- 2>/dev/null | grep -E '^llvm-[0-9]+$' | sort -V | tail -n 1)
if [ -n "$newest" ] && { [ -z "$mca" ] || [ "${mca##*-}" -lt "${newest#llvm-}" ]; }; then
  ensure_packages "$newest" && mca=/usr/bin/llvm-mca-${newest#llvm-}
fi
cross=aarch64-linux-gnu-g++
flags=(-O2 -std=c++17 -fopenmp -DRELABEL_TEST_CONTROLS -I"$root/engine")
quietly "$arm/build.log" "$cross" "${flags[@]}" "$root"/engine/*.cpp "$root/bench/arm/counts.cpp" \
  -o "$arm/counts"
quietly "$arm/plugin.log" gcc -O2 -shared -fPIC -o "$arm/insn_count.so" "$root/bench/arm/insn_count.c"
qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static)

echo "# cross compiler: $($cross --version | head -n 1)"
echo "# emulator: $($qemu --version | head -n 1)"
echo "# llvm-mca: $($mca --version | grep -i 'llvm version' | xargs)"

# instructions PATH LAYOUT CASE [STEP]: instructions per comparison and per table entry.
instructions() {
  local one two comparisons
  one=$("$qemu" -plugin "$arm/insn_count.so" -L /usr/aarch64-linux-gnu "$arm/counts" "$1" "$2" "$3" 1 ${4:-} 2>&1)
  two=$("$qemu" -plugin "$arm/insn_count.so" -L /usr/aarch64-linux-gnu "$arm/counts" "$1" "$2" "$3" 2 ${4:-} 2>&1)
  comparisons=$(head -n 1 <<<"$one")
  awk -v a="$(sed -n 's/^instructions: //p' <<<"$one")" -v b="$(sed -n 's/^instructions: //p' <<<"$two")" \
    -v c="$comparisons" -v n="$([ "$3" = full ] && echo 2000 || echo 100000)" \
    'BEGIN { printf "%.2f / %.1f", (b - a) / c, (b - a) / n }'
}

echo
echo "Instructions per comparison / per table entry, one worker at step 1, the rule's layout"
printf '%-10s %-28s %-28s %-28s\n' path "random exits (1e5 x 1,000)" "full scans (2,000 x 10,000)" \
  "16-entry list (1e5 x 16)"
for path in scalar neon; do
  printf '%-10s %-28s %-28s %-28s\n' "$path" "$(instructions "$path" chosen random)" \
    "$(instructions "$path" chosen full)" "$(instructions "$path" chosen short16)"
done

echo
echo "NEON instructions per table entry by list length, per entry / transposed, by step"
printf '%-6s' step
counts=(1 2 4 8 12 16 24 32)
for c in "${counts[@]}"; do printf ' %-13s' "$c"; done
echo
for step in 1 2 8 64 256; do
  printf '%-6s' "$step"
  for c in "${counts[@]}"; do
    p=$(instructions neon per-entry "short$c" "$step" | sed 's/.* \/ //')
    t=$(instructions neon transposed "short$c" "$step" | sed 's/.* \/ //')
    printf ' %-13s' "$p/$t"
  done
  echo
done

echo
echo "Cycles per comparison of the inner loops, as llvm-mca models them (1,000 iterations)"
quietly "$arm/asm.log" "$cross" "${flags[@]}" -S "$root/engine/chooser.cpp" -o "$arm/chooser.s"
quietly "$arm/asm.log" "$cross" "${flags[@]}" -S "$root/engine/scan_neon.cpp" -o "$arm/neon.s"
loops=("scalar|chooser.s|_ZN7kernels12genericShareEPKdlllS1_iPd|fcvtzs|1"
  "NEON per entry|neon.s|_ZN12_GLOBAL__N_112shareScannedINS_10ScanVectorINS_4NeonELi0EEEEEvPKdlllS5_iPd|fcmeq|16"
  "NEON transposed|neon.s|_ZN12_GLOBAL__N_115shareTransposedINS_4NeonENS_12BlockEntriesIS1_Lb1EEEEEvPKdlllS5_iPd|ld1r|8")
printf '%-18s %-14s' loop instructions
cores=(apple-m1 neoverse-n1 neoverse-v1)
for core in "${cores[@]}"; do printf ' %-12s' "$core"; done
echo
for loop in "${loops[@]}"; do
  IFS='|' read -r label file symbol marker per <<<"$loop"
  awk -v name="$symbol" -v marker="$marker" -f "$root/bench/arm/inner_loop.awk" "$arm/$file" \
    >"$arm/loop.s"
  printf '%-18s %-14s' "$label" "$(wc -l <"$arm/loop.s")/$per"
  for core in "${cores[@]}"; do
    cycles=$("$mca" -mtriple=aarch64 -mcpu="$core" -iterations=1000 "$arm/loop.s" 2>/dev/null |
      sed -n 's/^Total Cycles: *//p')
    printf ' %-12s' "$(awk -v c="$cycles" -v p="$per" 'BEGIN { printf "%.2f", c / 1000 / p }')"
  done
  echo
done
