#!/bin/sh
# check_docs.sh ROOT | --folders FOLDER...: the drift a reader would notice.
# In the source tree ROOT: every relative link of the README and docs/ resolves;
# every README section that quotes a measured time cites a results file that
# exists in bench/results/; every error text in the README's table is one the
# gateway raises, and the table has them all.
# In each FOLDER (an unpacked archive or an installed host folder): its
# README's links, and the file names it quotes, are in that folder or are
# addresses.
fail=0

# report LINES: prints LINES and marks the check failed, when there are any.
report() { [ -z "$1" ] || { printf '%s\n' "$1"; fail=1; }; }

# links FILE: the targets of its inline links and images, ](target),
# ](target#anchor) or ](target "title"), addresses left out.
links() {
  grep -o '](\([^)]*\))' "$1" | sed 's/^](\([^) #]*\).*/\1/' | grep -vE '^$|^(https?|mailto):'
}

if [ "$1" != --folders ]; then
root=$1
report "$(for doc in "$root"/README.md "$root"/docs/*.md; do
  dir=$(dirname "$doc")
  links "$doc" | while read -r target; do
    [ -e "$dir/$target" ] || echo "${doc#"$root"/}: link to $target does not resolve"
  done
done)"

# Sections are split at "## "; a time is a number followed by ns, µs or ms.
report "$(awk -v root="$root" '
  function verdict() {
    if (timed && !cited) print "README.md: \"" title "\" quotes times but cites no results file"
    timed = 0; cited = 0
  }
  /^## / { verdict(); title = substr($0, 4) }
  /[0-9] ?(ns|µs|ms)([^a-z]|$)/ { timed = 1 }
  {
    line = $0
    while (match(line, /bench\/results\/[A-Za-z0-9_.*-]+\.txt/)) {
      path = substr(line, RSTART, RLENGTH)
      if (system("ls " root "/" path " >/dev/null 2>&1") == 0) cited = 1
      else print "README.md: " path " is not in bench/results/"
      line = substr(line, RSTART + RLENGTH)
    }
  }
  END { verdict() }' "$root/README.md")"

gateway="$root/gateway/meshLookup.cpp"
listed=$(sed -n 's/^| `\(Mesh renumbering: [^`]*\)` |.*/\1/p' "$root/README.md")
raised=$(sed -n 's/.*mexErrMsgTxt("\(Mesh renumbering: [^"]*\)").*/\1/p' "$gateway")
[ -n "$listed" ] || report "README.md: no error table found"
report "$(echo "$listed" | while IFS= read -r text; do
  echo "$raised" | grep -qxF -- "$text" || echo "README.md: \"$text\" is not raised by the gateway"
done)"
report "$(echo "$raised" | while IFS= read -r text; do
  echo "$listed" | grep -qxF -- "$text" || echo "README.md: the error table lacks \"$text\""
done)"
fi
shift

# In an unpacked folder, a quoted file name is `name.ext` or a path with a
# slash, outside fenced code.
for folder in "$@"; do
  [ -f "$folder/README.md" ] || { report "$folder: no README.md"; continue; }
  report "$( {
    links "$folder/README.md"
    awk '/^```/ { fenced = !fenced; next } !fenced' "$folder/README.md" |
      grep -o '`[^`]*`' | tr -d '`' | grep -E '^[A-Za-z0-9_.-]*[A-Za-z][A-Za-z0-9_.-]*(\.[A-Za-z0-9]+|/[A-Za-z0-9_./-]*)$'
  } | sort -u | while read -r target; do
    [ -e "$folder/$target" ] || echo "$folder/README.md: $target is not in the folder"
  done)"
done

[ $fail -eq 0 ] && echo "docs: what a reader follows agrees with what is there"
exit $fail
