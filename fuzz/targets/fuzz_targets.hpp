#pragma once
// The body of every fuzz target as a plain function, so the libFuzzer
// executables and the regression unit test (built with GCC, no libFuzzer)
// run the same checks. Each returns 0 and aborts when a property fails.
#include <cstddef>
#include <cstdint>

namespace pellor::fuzz {

int fuzz_ics_document(const uint8_t* data, size_t size);
int fuzz_ics_values(const uint8_t* data, size_t size);
int fuzz_instance_request(const uint8_t* data, size_t size);
int fuzz_recurrence_json(const uint8_t* data, size_t size);
int fuzz_config_toml(const uint8_t* data, size_t size);
int fuzz_hyprctl(const uint8_t* data, size_t size);
int fuzz_events_switch(const uint8_t* data, size_t size);

// Prints what failed and aborts: libFuzzer keeps the input, a unit test dies
// with the message.
[[noreturn]] void fuzz_failure(const char* what, const char* file, int line);

}  // namespace pellor::fuzz

#define PELLOR_FUZZ_CHECK(cond) \
    ((cond) ? (void)0 : ::pellor::fuzz::fuzz_failure(#cond, __FILE__, __LINE__))
