// Holds a key down on an X11 window for a while, as a finger on the keyboard does: the display's
// own auto-repeat (660 ms, then 25 a second on a virtual display) sends the key again until it
// is let go. For tests that run without a window manager.
// usage: hold_key WINDOW_ID KEYSYM_NAME MILLISECONDS
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return 1;
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(argv[2]));
    if (key == 0) return 2;
    // Without a window manager nobody gives the window the keyboard: the test does.
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XAutoRepeatOn(display);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(argv[3], nullptr, 10)));
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
