// Time from a program's start to the moment one point of the screen shows a given colour:
// how long a window takes to paint what the user first sees; or, with --mapped, to the moment
// its first top-level window is mapped. Runs the program several times, alternating with the
// baseline, and prints the medians and their ratio.
// usage: first_paint RUNS X Y RRGGBB PROGRAM -- BASELINE
//        first_paint --mapped RUNS PROGRAM -- BASELINE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

unsigned long pixel_at(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
}

// What a run waits for: `seen` is asked until it holds, `settle` waits for the screen to be
// back to what it was before the program started.
struct Probe {
    std::function<bool()> seen;
    std::function<void()> settle;
};

// Milliseconds until the probe holds, or -1 after 90 s.
double time_to(const Probe& probe, const char* program) {
    pid_t pid;
    char* argv[] = {const_cast<char*>(program), nullptr};
    auto start = Clock::now();
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
    double elapsed = -1;
    while (Clock::now() - start < std::chrono::seconds(90)) {
        if (probe.seen()) {
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    probe.settle();
    return elapsed;
}

Probe colour_probe(Display* display, int x, int y, unsigned long colour) {
    return {[=] { return pixel_at(display, x, y) == colour; },
            [=] {
                while (pixel_at(display, x, y) == colour) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }};
}

// A window manager would reparent the window; on the bare display it is a child of the root.
Probe mapped_probe(Display* display) {
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    auto mapped = [display] {
        bool seen = false;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) seen = true;
        }
        return seen;
    };
    return {mapped, [mapped] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                mapped();  // drops what the ending program left queued
            }};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bool by_map = argc == 6 && std::string(argv[1]) == "--mapped" && std::string(argv[4]) == "--";
    if (!by_map && (argc != 8 || std::string(argv[6]) != "--")) {
        std::fputs(
            "usage: first_paint RUNS X Y RRGGBB PROGRAM -- BASELINE\n"
            "       first_paint --mapped RUNS PROGRAM -- BASELINE\n",
            stderr);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    int runs = std::atoi(argv[by_map ? 2 : 1]);
    const char* ours_program = argv[by_map ? 3 : 5];
    const char* bare_program = argv[by_map ? 5 : 7];
    Probe probe =
        by_map ? mapped_probe(display)
               : colour_probe(display, std::atoi(argv[2]), std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 16));
    std::vector<double> program, baseline;
    time_to(probe, bare_program);  // warm the caches of the shared libraries
    for (int i = 0; i < runs; ++i) {
        baseline.push_back(time_to(probe, bare_program));
        program.push_back(time_to(probe, ours_program));
    }
    if (std::count(program.begin(), program.end(), -1.0) || std::count(baseline.begin(), baseline.end(), -1.0)) {
        std::fputs(by_map ? "first_paint: no window was mapped\n" : "first_paint: the colour never showed\n", stderr);
        return 1;
    }
    double ours = median(program), bare = median(baseline);
    const char* what = by_map ? "window start to mapped window" : "window start to first paint";
    const char* target = by_map ? "1.5" : "1.2";
    const char* secrets = std::getenv("KESTROVA_BENCH_SECRETS");
    std::printf("%s%s: %.0f ms (bare WebKitGTK window: %.0f ms), ratio %.2f (target <= %s)\n", what,
                secrets ? secrets : "", ours, bare, ours / bare, target);
    return 0;
}
