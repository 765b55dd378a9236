/*
 * Takes an exclusive flock on a file in the state directory, creating both when absent, and hands
 * the descriptor to the returned SyncLock.
 */
#include "sync/sync_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace pellor {

Result<SyncLock> SyncLock::acquire(const AppPaths& paths) {
    if (auto r = create_dir_all(paths.state_dir); !r) return fail(r.error());
    const fs::path file = paths.state_dir / kSyncLockName;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(AppError::io(errno, "cannot open the sync lock " + file.string()));
    while (::flock(fd, LOCK_EX) != 0) {
        // A signal can end the wait early; ask again.
        if (errno == EINTR) continue;
        // Saved first, since close may change errno.
        const int e = errno;
        ::close(fd);
        return fail(AppError::io(e, "cannot lock " + file.string()));
    }
    return SyncLock(fd);
}

}  // namespace pellor
