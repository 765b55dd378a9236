// libFuzzer's entry point for one target; PELLOR_FUZZ_TARGET names its
// function in fuzz/targets.
#include <cstddef>
#include <cstdint>

#include "fuzz_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return pellor::fuzz::PELLOR_FUZZ_TARGET(data, size);
}
