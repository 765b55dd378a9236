/*
 * Checks that return_unused_stack lowers the resident size of a thread's stack and leaves the
 * stack usable. A worker thread dirties a megabyte below its own frame, measures its stack before
 * and after the call, then repeats the work and compares the sums.
 */
#include "support/memory.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Resident kilobytes of the mappings that overlap [low, high).
long resident_kb(uintptr_t low, uintptr_t high) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    long kb = 0;
    while (std::getline(smaps, line)) {
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        // Only a mapping's header line reads as two hexadecimal numbers joined by a dash. Its Rss
        // line comes some lines later, so the flag holds until the next header.
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from < high && to > low;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            kb += std::stol(line.substr(4));
        }
    }
    return kb;
}

// Touches a megabyte of stack below the caller, as a deep call chain would.
[[gnu::noinline]] int touch_stack() {
    volatile char block[1 << 20];
    // One write in each 4096 bytes touches 256 such blocks; volatile keeps the compiler from
    // dropping the writes.
    for (size_t i = 0; i < sizeof block; i += 4096) block[i] = static_cast<char>(i >> 12);
    int sum = 0;
    for (size_t i = 0; i < sizeof block; i += 4096) sum += block[i];
    return sum;
}

TEST(ReturnUnusedStack, HandsBackWhatADeepCallLeftAndTheStackStillWorks) {
    long before = 0, after = 0;
    int first = 0, again = 0;
    std::thread worker([&] {
        pthread_attr_t attr;
        // A failed ASSERT leaves only this lambda; before is then still 0 and fails its check
        // after the join.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        void* base = nullptr;
        size_t size = 0;
        ASSERT_EQ(pthread_attr_getstack(&attr, &base, &size), 0);
        pthread_attr_destroy(&attr);
        const auto low = reinterpret_cast<uintptr_t>(base);
        first = touch_stack();
        before = resident_kb(low, low + size);
        pellor::return_unused_stack();
        after = resident_kb(low, low + size);
        // The pages come back, zeroed, when a call reaches them again.
        again = touch_stack();
    });
    worker.join();
    EXPECT_GE(before, 1024);
    // More than 768 of the 1024 kB touched must go: if before is 1100, after has to be under 332.
    EXPECT_LT(after, before - 768);
    EXPECT_EQ(again, first);
}

}  // namespace
