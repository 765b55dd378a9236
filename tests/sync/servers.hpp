#pragma once
// Real servers for the sync tests, started on 127.0.0.1 with an ephemeral
// port and storage in a temporary directory, and ended by process id.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "run.hpp"
#include "sync/url.hpp"
#include "temp_dir.hpp"

namespace pellor::test {

class ServerProcess {
public:
    ServerProcess(pid_t pid, int port) : pid_(pid), port_(port) {}
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    // http://127.0.0.1:PORT plus PATH.
    ServerUrl url(const std::string& path = "/") const;

private:
    pid_t pid_;
    int port_;
};

// Radicale with one htpasswd user (plain text), storage under DIR; on PORT
// when given (a restart where the last one was), else on a free one.
std::unique_ptr<ServerProcess> start_radicale(const TempDir& dir, const std::string& user, const std::string& password,
                                              int port = 0);
// Xandikos without authentication, with its default calendar at
// /user/calendars/calendar/.
std::unique_ptr<ServerProcess> start_xandikos(const TempDir& dir);
// tests/sync/tools/fault-server with ARGS.
std::unique_ptr<ServerProcess> start_fault_server(const std::vector<std::string>& args = {});

// Another CalDAV client (tests/sync/tools/other-device, on python3-caldav)
// acting on CALENDAR: {"add", UID, SUMMARY}, {"edit", UID, SUMMARY},
// {"delete", UID} or {"show", UID}.
RunResult other_device(const ServerUrl& calendar, const std::string& user, const std::string& password,
                       const std::vector<std::string>& action);

}  // namespace pellor::test
