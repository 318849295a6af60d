#!/bin/sh
# Fails when the program's dynamic symbol table offers a symbol of ours: plugins must reach the
# program only through the service object they are handed. What may stay is not ours: the C++
# library's templates (their namespace is marked visible by the library), the sanitizers' runtime
# (it exports its interceptors from the program) and the linker's own marks.
set -e
program="$1"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
ours=$(nm -D --defined-only -C "$program" | cut -d' ' -f3- | grep -v -E \
  '^((typeinfo|typeinfo name|vtable|VTT|construction vtable) for )?(std::|__gnu_cxx::|__cxxabiv1::)|^(__asan|__ubsan|__lsan|__sanitizer|__interceptor|___interceptor|__sancov|__lsan)|^(_edata|_end|__bss_start|_init|_fini|_IO_stdin_used)$|^(operator new|operator delete)' \
  || true)
if [ -n "$ours" ]; then
  echo "The program exports symbols of its own:"
  echo "$ours"
  exit 1
fi
echo "No symbol of ours is exported."
