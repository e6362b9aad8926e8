#!/bin/sh
# The program must neither need nor contain OpenSSL, zlib or libcurl: they
# are opened at run time, so that commands without a request map none of
# them and the system's security updates reach the ones that do.
# Usage: linkage.sh PROGRAM
set -eu
bin=$1
status=0
needed=$(readelf -d "$bin" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
for lib in libssl libcrypto libz libcurl; do
  if printf '%s\n' "$needed" | grep -q "^$lib\."; then
    echo "linkage: $bin needs $lib" >&2
    status=1
  fi
done
for sym in SSL_CTX_new EVP_CIPHER_fetch inflate curl_easy_init; do
  if nm "$bin" 2>/dev/null | grep -q " [TtWw] $sym\$"; then
    echo "linkage: $bin contains $sym" >&2
    status=1
  fi
done
exit $status
