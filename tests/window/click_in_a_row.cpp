// Clicks the left button on an X11 window several times in a row at one spot, as an impatient
// hand does: the display itself counts the clicks as one multi-click when they come within its
// double-click time. For tests that run without a window manager.
// usage: click_in_a_row WINDOW_ID X Y COUNT GAP_MILLISECONDS   (X, Y in the window's pixels)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return 1;
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const int x = std::atoi(argv[2]);
    const int y = std::atoi(argv[3]);
    const int count = std::atoi(argv[4]);
    const auto gap = std::chrono::milliseconds(std::strtol(argv[5], nullptr, 10));
    int root_x = 0, root_y = 0;
    Window child = 0;
    XRaiseWindow(display, window);
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child)) return 1;
    // The hand comes to the spot from beside it, as it does to aim at what it sees there.
    XTestFakeMotionEvent(display, DefaultScreen(display), root_x + 20, root_y + 20, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int click = 0; click < count; ++click) {
        if (click > 0) std::this_thread::sleep_for(gap);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
