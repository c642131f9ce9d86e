// How often an idle real runtime wakes up: one queue with a 10 s repeating
// timer (as the detector's reconcile) and timers that were cancelled, for
// SECONDS (default 20). Counts the voluntary context switches of every thread
// of the process, which is what an idle wakeup costs.
//
//   idle-wakeups [SECONDS]
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "runtime/runtime.h"

namespace {

long switches() {
    long total = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string key;
        long value;
        while (status >> key)
            if (key == "voluntary_ctxt_switches:" && status >> value) total += value;
    }
    ::closedir(dir);
    return total;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    auto rt = zelto::makeRealRuntime(4);
    auto queue = rt->makeQueue("bench");
    auto reconcile = queue->postRepeating(10, [] {});
    for (int i = 0; i < 100; ++i) queue->postAfter(1 + i * 0.1, [] {}).cancel();
    rt->pool().postAfter(3600, [] {}).cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the threads settle
    long before = switches();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long after = switches();
    reconcile.cancel();
    if (before < 0 || after < 0) {
        std::fprintf(stderr, "idle-wakeups: cannot read /proc/self/task\n");
        return 1;
    }
    // The main thread's own sleep is one switch.
    std::printf("%.2f wakeups/s over %.0f s (a 10 s timer needs 0.10)\n", double(after - before - 1) / seconds,
                seconds);
    return 0;
}
