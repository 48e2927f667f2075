/*
 * Keeps one function pointer, and reach() forwards each moment's name to it only while it is set.
 */
#include "util/test_points.h"

namespace test_points {

namespace {

Watcher watcher = nullptr;

}  // namespace

void watch(Watcher w) { watcher = w; }

void reach(std::string_view moment) {
    if (watcher) watcher(moment);
}

}  // namespace test_points
