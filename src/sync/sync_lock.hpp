#pragma once
// One sync at a time per store: the `sync` command, `account add` and the
// reminder service all take this lock on a file in the state directory, and
// a second sync waits until the first is done.
#include "config/paths.hpp"
#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace pellor {

inline constexpr const char* kSyncLockName = "sync.lock";

// Held while the object lives; the kernel drops it when the process ends in
// any way, so a killed sync never blocks the next one.
class SyncLock {
public:
    // Waits for a sync running elsewhere to finish.
    static Result<SyncLock> acquire(const AppPaths& paths);

private:
    explicit SyncLock(int fd) : fd_(fd) {}
    UniqueFd fd_;
};

}  // namespace pellor
