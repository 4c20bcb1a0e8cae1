// The entry point every fuzz target defines. libFuzzer calls it; the replay
// driver calls it once per file, so a finding is an ordinary test case.
#ifndef FUZZ_FUZZ_TARGET_H
#define FUZZ_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

#endif
