# Prints the hot path of the innermost loop of one function, from an assembly
# file made by `aarch64-linux-gnu-g++ -S`, as plain instructions for llvm-mca.
# A loop is a span from a label to a branch back to it; its path runs from the
# label to that branch, taking every branch to a label further on inside the
# span (the compiler lays exits and rare cases out of line) and falling through
# the others. The loop printed is the shortest whose path holds an instruction
# matching `marker` and leaves the span nowhere. Labels, directives and
# comments are left out.
#   awk -v name=MANGLED_NAME -v marker=REGEX -f inner_loop.awk FILE.s
$0 == name ":" { inside = 1; n = 0; next }
inside && $1 == ".size" { inside = 0 }
!inside { next }
{
  line = $0
  sub(/\/\/.*/, "", line)
  if (line ~ /^[ \t]*$/ || line ~ /^[ \t]*#/) next
  if (line ~ /^\.L[A-Za-z0-9_]+:/) { sub(/:.*/, "", line); label[line] = n + 1; next }
  if (line ~ /^[ \t]*\./) next
  sub(/^[ \t]+/, "", line)
  text[++n] = line
  target[n] = ""
  if (match(line, /\.L[A-Za-z0-9_]+[ \t]*$/)) {
    target[n] = substr(line, RSTART, RLENGTH)
    gsub(/[ \t]/, "", target[n])
  }
}
# The path of the loop from..to, in path[1..]; its length, or 0 where it does not hold the marker
# or leaves the span by an unconditional branch.
function trace(from, to,    k, t, len, hit) {
  len = 0
  hit = 0
  for (k = from; k <= to;) {
    path[++len] = text[k]
    if (text[k] ~ marker) hit = 1
    if (k == to) break
    t = target[k]
    if (t != "" && (t in label) && label[t] > k && label[t] <= to) k = label[t]
    else if (text[k] ~ /^b[ \t]/) return 0
    else k++
  }
  return hit ? len : 0
}
END {
  best = 0
  for (k = 1; k <= n; k++) {
    if (target[k] == "" || !(target[k] in label) || label[target[k]] > k) continue
    len = trace(label[target[k]], k)
    if (len > 0 && (best == 0 || len < best)) { best = len; from = label[target[k]]; to = k }
  }
  if (best == 0) { print "no loop with " marker " in " name > "/dev/stderr"; exit 1 }
  trace(from, to)
  for (k = 1; k <= best; k++) print path[k]
}
