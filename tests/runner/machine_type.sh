#!/usr/bin/env bash
# Every built program and DLL must be a PE image of the build's architecture.
# Usage: machine_type.sh <x86_64|i686> <file>...
arch=$1; shift
case $arch in
  x86_64) want=pei-x86-64 ;;
  *)      want=pei-i386 ;;
esac
rc=0
for f in "$@"; do
  fmt=$(objdump -f "$f" 2>/dev/null | sed -n 's/.*file format \(.*\)$/\1/p')
  [ -n "$fmt" ] || fmt=$($arch-w64-mingw32-objdump -f "$f" | sed -n 's/.*file format \(.*\)$/\1/p')
  if [ "$fmt" != "$want" ]; then echo "$f: $fmt, expected $want"; rc=1; else echo "$f: $fmt"; fi
done
exit $rc
