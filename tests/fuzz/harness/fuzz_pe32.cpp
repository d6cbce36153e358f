// fuzz_pe for PE32 images: the loader as the 32-bit build compiles it
// (without _WIN64), here in a 64-bit process.
#include "harness/fuzz_pe.cpp"
