#!/usr/bin/env bash
# What the copyright file says the programs contain must be how they are
# linked: a program contains the GNU C++ runtime exactly when it does not
# need libstdc++.so.6, and the client contains RE2 (and the file carries
# RE2's notice) exactly when it does not need libre2.so.
#   link_claims.sh COPYRIGHT PROGRAM...
# PROGRAM is a path ending in quarn-tolvane or quarn-tolvane-service.
set -uo pipefail
copyright=$1
shift
fail=0

# The Comment field as one line of words.
text=$(awk '/^Comment:/ {on=1; sub(/^Comment: */, ""); print; next} /^[^ ]/ {on=0} on' "$copyright" |
       sed 's/^ \.$//; s/^ //' | tr '\n' ' ' | tr -s ' ')
says() { if grep -qF -- "$1" <<<"$text"; then echo yes; else echo no; fi; }
# yes when PROGRAM needs no shared library whose name starts with LIB.
inside() { if readelf -d "$1" | grep -qF "Shared library: [$2"; then echo no; else echo yes; fi; }
agree() {  # agree QUESTION FROM_THE_FILE FROM_THE_PROGRAM
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1? the copyright file: $2, the program's links: $3"
    fail=1
  fi
}

for program in "$@"; do
  name=$(basename "$program")
  claimed=$(says "The program $name contains the GNU C++ runtime")
  [ "$(says "Both programs contain the GNU C++ runtime")" = no ] || claimed=yes
  agree "does $name contain the GNU C++ runtime" "$claimed" "$(inside "$program" libstdc++.so.6)"
  if [ "$name" = quarn-tolvane ]; then
    re2=$(inside "$program" libre2.so)
    agree "does quarn-tolvane contain RE2" "$(says "The program quarn-tolvane contains RE2")" "$re2"
    notice=no
    grep -q '^License: RE2-notice$' "$copyright" && notice=yes
    agree "is RE2's notice needed (License: RE2-notice)" "$notice" "$re2"
  fi
done
exit $fail
