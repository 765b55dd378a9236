#include "reminders/service_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace pellor {

namespace {

struct flock whole_file_lock(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

}  // namespace

fs::path service_lock_file(const AppPaths& paths) { return paths.state_dir / kServiceLockName; }

Result<std::optional<ServiceLock>> ServiceLock::acquire(const AppPaths& paths) {
    if (auto r = create_dir_all(paths.state_dir); !r) return fail(r.error());
    // POSIX record locks rather than flock(): they are not inherited by the
    // sound player and other children, and F_GETLK names the holder.
    int fd = ::open(service_lock_file(paths).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(AppError::last_os_error());
    struct flock lock = whole_file_lock(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EACCES || err == EAGAIN) return std::optional<ServiceLock>{};
        return fail(AppError::io(err));
    }
    // The pid is for people reading the file; the switch asks the kernel.
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    return std::optional<ServiceLock>{ServiceLock(fd)};
}

std::optional<pid_t> service_lock_holder(const AppPaths& paths) {
    int fd = ::open(service_lock_file(paths).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    // F_GETLK asks about a lock we could take: a read-only descriptor may
    // only test for a read lock, which any write lock conflicts with.
    struct flock lock = whole_file_lock(F_RDLCK);
    int r = ::fcntl(fd, F_GETLK, &lock);
    ::close(fd);
    if (r != 0 || lock.l_type == F_UNLCK || lock.l_pid <= 0) return std::nullopt;
    return lock.l_pid;
}

}  // namespace pellor
