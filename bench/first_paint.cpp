// Time from a program's start to the moment one point of the screen shows a given colour:
// how long a window takes to paint what the user first sees. Runs the program several times,
// alternating with the baseline, and prints the medians and their ratio.
// usage: first_paint RUNS X Y RRGGBB PROGRAM -- BASELINE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Milliseconds until the point shows the colour, or -1 after 30 s.
double time_to_colour(Display* display, const char* program, int x, int y, unsigned long colour) {
    pid_t pid;
    char* argv[] = {const_cast<char*>(program), nullptr};
    auto start = Clock::now();
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
    double elapsed = -1;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        if (pixel_at(display, x, y) == colour) {
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // Let the screen return to the root's own colour before the next run.
    while (pixel_at(display, x, y) == colour) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8 || std::string(argv[6]) != "--") {
        std::fputs("usage: first_paint RUNS X Y RRGGBB PROGRAM -- BASELINE\n", stderr);
        return 2;
    }
    int runs = std::atoi(argv[1]), x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    unsigned long colour = std::strtoul(argv[4], nullptr, 16);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    std::vector<double> program, baseline;
    time_to_colour(display, argv[7], x, y, colour);  // warm the caches of the shared libraries
    for (int i = 0; i < runs; ++i) {
        baseline.push_back(time_to_colour(display, argv[7], x, y, colour));
        program.push_back(time_to_colour(display, argv[5], x, y, colour));
    }
    if (std::count(program.begin(), program.end(), -1.0) || std::count(baseline.begin(), baseline.end(), -1.0)) {
        std::fputs("first_paint: the colour never showed\n", stderr);
        return 1;
    }
    double ours = median(program), bare = median(baseline);
    std::printf("window start to first paint: %.0f ms (bare WebKitGTK window with a static page: %.0f ms), ratio %.2f (target <= 1.2)\n",
                ours, bare, ours / bare);
    return 0;
}
