// Cold start of a popup window: the wall time from fork until the X server
// maps the program's first top-level window, and the program's resident
// memory once it has settled. `popup_map_time RUNS -- PROGRAM ARGS...`
// prints "median_ms p90_ms rss_median_mb". Needs an X server (DISPLAY).
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Waits for a MapNotify of a new top-level window; false after `limit`.
bool wait_for_map(Display* dpy, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    int fd = ConnectionNumber(dpy);
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && ev.xmap.event == DefaultRootWindow(dpy)) return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: popup_map_time RUNS -- PROGRAM ARGS...\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "popup_map_time: no X display\n");
        return 1;
    }
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, True);

    int runs = std::atoi(argv[1]);
    std::vector<double> ms, rss;
    for (int i = 0; i < runs + 1; i++) {
        XSync(dpy, True);  // drop events of earlier runs
        auto t0 = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp(argv[3], argv + 3);
            _exit(127);
        }
        bool mapped = wait_for_map(dpy, std::chrono::seconds(20));
        auto t1 = Clock::now();
        if (!mapped) {
            std::fprintf(stderr, "popup_map_time: %s mapped no window\n", argv[3]);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return 1;
        }
        // Let the first frames and idle work finish before reading memory.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        long kb = rss_kb(pid);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        if (i == 0) continue;  // warm-up: page cache, font cache
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        rss.push_back(kb / 1024.0);
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%.1f %.1f %.1f\n", median(ms), sorted[sorted.size() * 9 / 10], median(rss));
    XCloseDisplay(dpy);
    return 0;
}
