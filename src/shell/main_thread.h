// The window's main thread and the objects only it may touch. GTK, WebKit and JavaScriptCore
// objects are made, answered, referenced and released there; workers hand it jobs, and a
// reference a worker ends up holding (a call's reply captured by a task) is released there too,
// whichever thread drops it and whatever was thrown on the way.
#pragma once

#include <glib-object.h>

#include <functional>
#include <utility>

namespace shell {

// Runs `job` on the main thread: at once when called there, else posted to the main loop.
void on_main_thread(std::function<void()> job);

// Calls `release(object)` on the main thread: at once when called there, else from an idle
// source of the main loop. Any thread; never throws, so it may run in a destructor.
void release_on_main_thread(gpointer object, GDestroyNotify release) noexcept;

// Owns one reference to a GLib-style object and gives it back with `Release` on the main thread,
// wherever the owner itself is destroyed.
template <class T, auto Release>
class MainThreadRef {
public:
    MainThreadRef() = default;
    // Takes over a reference the caller holds.
    explicit MainThreadRef(T* adopted) noexcept : object_(adopted) {}
    MainThreadRef(MainThreadRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    MainThreadRef& operator=(MainThreadRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    MainThreadRef(const MainThreadRef&) = delete;
    MainThreadRef& operator=(const MainThreadRef&) = delete;
    ~MainThreadRef() { reset(); }

    // The object, to be used on the main thread only.
    T* get() const noexcept { return object_; }

    void reset() noexcept {
        if (T* object = std::exchange(object_, nullptr))
            release_on_main_thread(object, [](gpointer held) { Release(static_cast<T*>(held)); });
    }

private:
    T* object_ = nullptr;
};

}  // namespace shell
