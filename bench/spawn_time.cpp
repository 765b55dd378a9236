// Runs a command many times and prints the median and 90th percentile of
// the wall time from fork to exit, and the median CPU time (user + system)
// of the runs: `spawn_time RUNS -- PROGRAM ARGS...` prints
// "median_ms p90_ms cpu_median_ms". The CPU time is the steadier figure on a
// busy machine, where the wall clock also counts waiting for a processor.
//
// A run still going after 10 s (a bar-click client that found no popup
// answering in time becomes the popup itself and never exits) is killed and
// left out; stderr says how many were.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr auto kRunLimit = std::chrono::seconds(10);

void on_alarm(int) {}  // only interrupts wait4

// Waits for `pid` (a blocking wait, so the timing is not disturbed) up to
// the run limit, and kills it past that. True when it ended on its own.
bool wait_limited(pid_t pid, rusage* ru) {
    int status = 0;
    alarm(static_cast<unsigned>(kRunLimit.count()));
    pid_t done = wait4(pid, &status, 0, ru);
    alarm(0);
    if (done == pid) return true;
    kill(-pid, SIGKILL);  // its whole process group, whatever it started
    wait4(pid, &status, 0, ru);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: spawn_time RUNS -- PROGRAM ARGS...\n");
        return 2;
    }
    struct sigaction sa{};
    sa.sa_handler = on_alarm;  // no SA_RESTART: the alarm ends the wait
    sigaction(SIGALRM, &sa, nullptr);
    int runs = std::atoi(argv[1]);
    std::vector<double> ms, cpu;
    int killed = 0;
    for (int i = 0; i < runs + 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp(argv[3], argv + 3);
            _exit(127);
        }
        rusage ru{};
        bool ended = wait_limited(pid, &ru);
        auto t1 = std::chrono::steady_clock::now();
        if (!ended) {
            killed++;
            continue;
        }
        if (i < 3) continue;  // 3 warm-up runs
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        auto tv_ms = [](const timeval& tv) { return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0; };
        cpu.push_back(tv_ms(ru.ru_utime) + tv_ms(ru.ru_stime));
    }
    if (killed > 0)
        std::fprintf(stderr, "spawn_time: %d run(s) of %s still going after %lld s were killed and left out\n",
                     killed, argv[3], static_cast<long long>(kRunLimit.count()));
    if (ms.empty()) {
        std::fprintf(stderr, "spawn_time: no run of %s ended\n", argv[3]);
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("%.3f %.3f %.3f\n", ms[ms.size() / 2], ms[ms.size() * 9 / 10], cpu[cpu.size() / 2]);
    return 0;
}
