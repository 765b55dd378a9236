#pragma once
// One reminder service per user and store: a record lock on a file in the
// state directory, held by the kernel for the life of the service.
#include <sys/types.h>

#include <optional>

#include "support/error.hpp"
#include "support/unique_fd.hpp"
#include "config/paths.hpp"

namespace pellor {

inline constexpr const char* kServiceLockName = "service.lock";

fs::path service_lock_file(const AppPaths& paths);

// Held while the object lives; the kernel drops the lock when the process
// ends in any way, so a killed service never blocks the next one.
class ServiceLock {
public:
    // nullopt when another process holds the lock; an error when the lock
    // file cannot be opened or locked.
    static Result<std::optional<ServiceLock>> acquire(const AppPaths& paths);

private:
    explicit ServiceLock(int fd) : fd_(fd) {}
    UniqueFd fd_;
};

// The process that holds the service lock of this store, if any. The kernel
// answers, not the file's text, so a stale pid left in it is never trusted.
std::optional<pid_t> service_lock_holder(const AppPaths& paths);

}  // namespace pellor
