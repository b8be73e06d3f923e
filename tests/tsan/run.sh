#!/bin/sh
# Runs a command for the ThreadSanitizer build with address-space randomisation off when the
# machine allows it. GCC 12's ThreadSanitizer runtime expects the memory layout of kernels with
# at most 28 bits of mmap randomisation; on kernels with more (vm.mmap_rnd_bits = 32) it stops at
# start with "unexpected memory mapping". The setting is inherited by every child, so the test
# discovery after linking and every test run are covered. Containers that forbid changing the
# personality run the command as it is.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R "$@"
fi
exec "$@"
