#!/usr/bin/env bash
# The client is linked in the form its build asked for (QUARN_STATIC_CLIENT):
#   static  the C++ runtime and RE2 inside, at a fixed address
#   shared  position-independent, on the shared C++ runtime and RE2
#   link_form.sh static|shared PROGRAM
set -uo pipefail
form=$1 program=$2
fail=0
header=$(readelf -h "$program") dynamic=$(readelf -d "$program")
expect() {  # expect DESCRIPTION COMMAND...
  if ! "${@:2}"; then echo "FAIL: $form form: $1"; fail=1; fi
}
has() { grep -qF -- "$2" <<<"$1"; }
lacks() { ! grep -qF -- "$2" <<<"$1"; }
case $form in
  static)
    expect "the program is at a fixed address" has "$header" "EXEC (Executable file)"
    expect "the program does not need libstdc++.so.6" lacks "$dynamic" "Shared library: [libstdc++.so.6]"
    expect "the program does not need libgcc_s.so.1" lacks "$dynamic" "Shared library: [libgcc_s.so.1]"
    expect "the program does not need libre2.so" lacks "$dynamic" "Shared library: [libre2.so"
    ;;
  shared)
    expect "the program is position-independent" has "$header" "DYN (Position-Independent Executable file)"
    expect "the program is marked PIE" grep -qE 'FLAGS_1.* PIE' <<<"$dynamic"
    expect "the program needs libstdc++.so.6" has "$dynamic" "Shared library: [libstdc++.so.6]"
    expect "the program needs libre2.so" has "$dynamic" "Shared library: [libre2.so"
    ;;
  *) echo "link_form.sh: unknown form $form" >&2; exit 2 ;;
esac
[ $fail -eq 0 ] || readelf -hd "$program" | grep -E 'Type:|NEEDED|FLAGS'
exit $fail
