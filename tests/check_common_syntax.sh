#!/bin/sh
# check_common_syntax.sh FILE...: each file is written in the language MATLAB
# and Octave share. Reports every line with Octave-only syntax: # comments or
# #{ blocks, ! and !=, double-quoted text, the output functions MATLAB lacks
# (printf, puts, fputs, fdisp), endif/endfor/endwhile/endfunction/endswitch/
# end_try_catch/end_unwind_protect, unwind_protect, ++, --, +=, -=, *=, /=.
status=0
for file in "$@"; do
  # Text in single quotes (with '' inside) is left out first, then % comments;
  # a quote right after a name, a closing bracket or a quote is a transpose.
  sed -E -e "s/(^|[^])}A-Za-z0-9_.'])'([^']|'')*'/\1''/g" -e 's/%.*//' "$file" |
    grep -nE '#|!|"|(^|[^A-Za-z_])(printf|puts|fputs|fdisp)[[:space:]]*\(|(^|[^A-Za-z_])(endif|endfor|endwhile|endfunction|endswitch|end_try_catch|end_unwind_protect|unwind_protect)([^A-Za-z_]|$)|\+\+|--|[-+*/]=' |
    sed "s|^|$file:|" | grep . && status=1
done
[ $status -eq 0 ] && echo "common syntax: $* hold nothing Octave alone reads"
exit $status
