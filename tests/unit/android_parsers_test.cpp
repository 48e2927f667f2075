/*
 * Tests the parsers that turn Android tool output into plain values: virtual device lists, device
 * definitions, SDK system image listings, adb device lists and the emulator's reply naming its
 * virtual device. Each test feeds in either a captured output, read through fixture, or an inline
 * string. Results that are structs are converted to Json and compared with a literal. Table-driven
 * cases stream their input into the failure message, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include "android/parsers.h"
#include "temp_home.h"

namespace {

using namespace android;

// KESTROVA_SOURCE_DIR anchors the path to the source tree, so the fixtures are found whatever the
// working directory of the test run.
std::string fixture(const std::string& name) {
    return read_file(std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests" / "fixtures" / "android" / name);
}

// A recent capture and an older Windows capture must give the same three fields. A block with no
// device line keeps its entry, with a null device rather than being dropped.
TEST(AndroidParsers, AvdListReadsEveryBlockWithAName) {
    EXPECT_EQ(Json(parse_avd_list(fixture("avd-list-recent.txt"))), Json::parse(R"j([
                  {"name": "Pixel_6_API_34", "device": "pixel_6 (Google)", "target": "Google APIs (Google Inc.)"},
                  {"name": "Tablet", "device": null, "target": "Default Android System Image"}])j"));
    EXPECT_EQ(Json(parse_avd_list(fixture("avd-list-old-windows.txt"))),
              Json::parse(R"j([{"name": "Nexus_5X_API_28", "device": "Nexus 5X (Google)",
                               "target": "Google APIs (Google Inc.)"}])j"));
}

// Output that is empty or only a heading gives an empty list, and a "Name:" line with nothing
// after it still makes an entry with an empty name. Two names with no separator between them make
// one block, and the later name wins. A target value keeps its inner colons and loses only its
// outer spaces. A block with no name line, like the orphan device, gives nothing.
TEST(AndroidParsers, AvdListEdges) {
    struct Case {
        const char* output;
        Json expected;
    } cases[] = {
        {"", Json::array()},
        {"Available Android Virtual Devices:\n", Json::array()},
        {"    Name:\n", Json::parse(R"j([{"name": "", "device": null, "target": null}])j")},
        {"Name: a\n  Target: x: y :z \nName: b",
         Json::parse(R"j([{"name": "b", "device": null, "target": "x: y :z"}])j")},
        // A longer run of hyphens leaves a piece that starts with the extra ones.
        {"Name: a\n------------\nName: b\n", Json::parse(R"j([{"name": "a", "device": null, "target": null},
                                                             {"name": "b", "device": null, "target": null}])j")},
        {"Device: orphan\n---------\n", Json::array()},
        // The unreadable devices follow the last readable one without a separator.
        {"    Name: ok\n  Target: Android 14\n"
         "\nThe following Android Virtual Devices could not be loaded:\n"
         "    Name: broken\n    Path: /a/broken.avd\n   Error: missing config.ini\n",
         Json::parse(R"j([{"name": "ok", "device": null, "target": "Android 14"},
                          {"name": "broken", "device": null, "target": null}])j")},
    };
    for (const auto& c : cases) EXPECT_EQ(Json(parse_avd_list(c.output)), c.expected) << c.output;
}

// The id is the quoted text on an "id:" line, and the name comes from the "Name:" line that
// follows it; the Windows capture must read the same way.
TEST(AndroidParsers, DeviceListTakesTheQuotedIdAndTheName) {
    EXPECT_EQ(Json(parse_device_list(fixture("device-list.txt"))),
              Json::parse(R"j([{"id": "automotive_1024p_landscape", "name": "Automotive (1024p landscape)"},
                              {"id": "Galaxy Nexus", "name": "Galaxy Nexus"},
                              {"id": "pixel_6", "name": "Pixel 6"}])j"));
    EXPECT_EQ(Json(parse_device_list(fixture("device-list-windows.txt"))),
              Json::parse(R"j([{"id": "Nexus 5X", "name": "Nexus 5X"}, {"id": "pixel", "name": "Pixel"}])j"));
    // An id with no name after it gives nothing. An unclosed quote starts no entry, so the name
    // attaches to the next closed id. An empty quoted id is kept as an empty string.
    struct Case {
        const char* output;
        Json expected;
    } cases[] = {
        {"", Json::array()},
        {"    Name: No id\n", Json::array()},
        {"id: 4 or \"lonely\"\n", Json::array()},
        {"id: 5 or \"open\n  Name: N\nid: 5 or \"closed\"\n", Json::parse(R"j([{"id": "closed", "name": "N"}])j")},
        {"id: \"\"\nName: Empty id\n", Json::parse(R"j([{"id": "", "name": "Empty id"}])j")},
        // An "id:" line is never a name line, whatever it holds.
        {"id: Name: \"x\"\n", Json::array()},
    };
    for (const auto& c : cases) EXPECT_EQ(Json(parse_device_list(c.output)), c.expected) << c.output;
}

// Rows from the installed and the available sections are both kept, so one package can appear
// twice with different installed flags. In this data the x86 and x86_64 images are host compatible
// and the ARM ones are not.
TEST(AndroidParsers, SystemImagesFromBothSectionsWithHostCompatibility) {
    EXPECT_EQ(Json(parse_system_images(fixture("sdk-list-recent.txt"))), Json::parse(R"j([
        {"package": "system-images;android-34;google_apis;x86_64", "description": "Google APIs Intel x86_64 Atom System Image", "installed": true, "host_compatible": true},
        {"package": "system-images;android-33;google_apis;arm64-v8a", "description": "Google APIs ARM 64 v8a System Image", "installed": false, "host_compatible": false},
        {"package": "system-images;android-34;google_apis;x86_64", "description": "Google APIs Intel x86_64 Atom System Image", "installed": false, "host_compatible": true},
        {"package": "system-images;android-21;default;armeabi-v7a", "description": "ARM EABI v7a System Image", "installed": false, "host_compatible": false}])j"));
    // Older tools: a stray row before the headings, a progress bar glued to a heading, a
    // two-column row.
    EXPECT_EQ(Json(parse_system_images(fixture("sdk-list-old-windows.txt"))), Json::parse(R"j([
        {"package": "system-images;android-28;default;x86", "description": "Intel x86 Atom System Image", "installed": true, "host_compatible": true},
        {"package": "system-images;android-29;default;x86", "description": "Intel x86 Atom System Image", "installed": false, "host_compatible": true}])j"));
    // Empty output has no sections, so there are no rows.
    EXPECT_EQ(Json(parse_system_images("")), Json::array());
    // Text that only resembles a listing, with a lowercase heading and a short package name, still
    // gives no rows.
    EXPECT_EQ(Json(parse_system_images("available packages:\nsystem-images;a;x86 | 1 | d\n")), Json::array());
}

// The fixtures list other serials and states as well; only emulator serials in the ready state are
// expected back, in the order listed.
TEST(AndroidParsers, AdbDevicesKeepsOnlyReadyEmulators) {
    EXPECT_EQ(parse_adb_devices(fixture("adb-devices.txt")),
              (std::vector<std::string>{"emulator-5554", "emulator-5558"}));
    EXPECT_EQ(parse_adb_devices(fixture("adb-devices-windows.txt")), std::vector<std::string>{"emulator-5554"});
    // Empty output gives an empty list rather than an error.
    EXPECT_TRUE(parse_adb_devices("").empty());
    // The heading is never a device line, even when it looks like one.
    EXPECT_TRUE(parse_adb_devices("emulator-5554 device\n").empty());
}

// The reply is read as a first line, trimmed, with the OK line after it. A lone OK, a blank first
// line or empty output gives no name, and both CRLF and LF endings are accepted.
TEST(AndroidParsers, AvdNameReply) {
    struct Case {
        const char* output;
        std::optional<std::string> expected;
    } cases[] = {
        {"Pixel_6_API_34\r\nOK\r\n", "Pixel_6_API_34"},
        {"  Tablet  \nOK\n", "Tablet"},
        {"OK\r\n", std::nullopt},
        {"\nPixel\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_avd_name(c.output), c.expected) << c.output;
}

}  // namespace
