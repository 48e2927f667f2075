// embed-ui: turns the interface's build output into a C++ source file that the program is
// compiled with: each of the six files compressed with Brotli, the hashes of the two scripts
// for the page's content security policy, and the raw bytes of the application icons, with the
// window icon also scaled down to the sizes window managers ask for.
//
// usage: embed-ui DIST_DIR APP_ICON_PNG TRAY_ICON_PNG OUTPUT_CPP
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "embed-ui: %s\n", message.c_str());
    std::exit(1);
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        die("brotli compression failed");
    out.resize(size);
    return out;
}

std::string sha256_source(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    unsigned char text[64];
    int length = EVP_EncodeBlock(text, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(text), length) + "'";
}

std::string byte_array(const std::string& name, const std::string& data) {
    std::ostringstream out;
    out << "alignas(16) const unsigned char " << name << "[] = {";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 20 == 0) out << "\n   ";
        out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(data[i])) << ',';
    }
    out << "\n};\n";
    return out.str();
}

// X11 window managers read _NET_WM_ICON, which GTK fills only with icons below 512 pixels:
// the one large source is scaled down here, once, rather than at every start.
constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

std::string scaled_png(const fs::path& source, int size) {
    GError* error = nullptr;
    GdkPixbuf* original = gdk_pixbuf_new_from_file(source.c_str(), &error);
    if (!original) die("cannot decode " + source.string() + ": " + (error ? error->message : "?"));
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(original, size, size, GDK_INTERP_HYPER);
    g_object_unref(original);
    gchar* buffer = nullptr;
    gsize length = 0;
    if (!scaled || !gdk_pixbuf_save_to_buffer(scaled, &buffer, &length, "png", &error, nullptr))
        die("cannot scale the icon to " + std::to_string(size));
    g_object_unref(scaled);
    std::string png(buffer, length);
    g_free(buffer);
    return png;
}

struct Entry {
    std::string key;
    std::string bytes;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) die("usage: embed-ui DIST_DIR APP_ICON_PNG TRAY_ICON_PNG OUTPUT_CPP");
    const fs::path dist = argv[1];

    // The build must give exactly these six files; anything else means the interface's build
    // changed shape and the page would not find what it asks for.
    const std::vector<std::pair<std::string, std::regex>> expected = {
        {"entry page", std::regex("^/index\\.html$")},
        {"favicon", std::regex("^/favicon\\.png$")},
        {"style sheet", std::regex("^/assets/index-[A-Za-z0-9_-]{8}\\.css$")},
        {"application script", std::regex("^/assets/index-[A-Za-z0-9_-]{8}\\.js$")},
        {"3D-logo chunk", std::regex("^/assets/Logo3D-[A-Za-z0-9_-]{8}\\.js$")},
        {"answer worker", std::regex("^/assets/answerWorker-[A-Za-z0-9_-]{8}\\.js$")},
    };
    std::vector<std::optional<Entry>> found(expected.size());
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
        if (!item.is_regular_file()) continue;
        std::string key = "/" + fs::relative(item.path(), dist).generic_string();
        auto match = std::find_if(expected.begin(), expected.end(),
                                  [&](const auto& e) { return std::regex_match(key, e.second); });
        if (match == expected.end()) die("unexpected file in the interface build: " + key);
        auto& slot = found[match - expected.begin()];
        if (slot) die("two files for the " + match->first + ": " + slot->key + ", " + key);
        slot = Entry{key, read_all(item.path())};
    }
    for (size_t i = 0; i < expected.size(); ++i)
        if (!found[i]) die("the interface build has no " + expected[i].first);

    std::ostringstream out;
    out << "// Generated by tools/embed-ui from the interface build. Do not edit.\n"
           "#include \"shell/embedded.h\"\n\nnamespace shell::embedded {\nnamespace {\n";
    for (size_t i = 0; i < found.size(); ++i) out << byte_array("file" + std::to_string(i), brotli(found[i]->bytes));
    out << byte_array("app_icon", read_all(argv[2]));
    out << byte_array("tray_icon", read_all(argv[3]));
    for (int size : ICON_SIZES) out << byte_array("app_icon_" + std::to_string(size), scaled_png(argv[2], size));
    out << "}  // namespace\n\nconst std::vector<StoredFile>& files() {\n    static const std::vector<StoredFile> table = {\n";
    for (size_t i = 0; i < found.size(); ++i)
        out << "        {\"" << found[i]->key << "\", {file" << i << ", sizeof file" << i << "}, "
            << found[i]->bytes.size() << "},\n";
    out << "    };\n    return table;\n}\n\n";
    out << "const std::vector<std::string_view>& script_hashes() {\n    static const std::vector<std::string_view> hashes = {\n"
        << "        \"" << sha256_source(found[3]->bytes) << "\",\n"
        << "        \"" << sha256_source(found[4]->bytes) << "\",\n    };\n    return hashes;\n}\n\n";
    out << "std::span<const unsigned char> app_icon_png() { return {app_icon, sizeof app_icon}; }\n";
    out << "std::span<const unsigned char> tray_icon_png() { return {tray_icon, sizeof tray_icon}; }\n";
    out << "const std::vector<std::span<const unsigned char>>& app_icon_scaled_pngs() {\n"
           "    static const std::vector<std::span<const unsigned char>> icons = {\n";
    for (int size : ICON_SIZES) out << "        {app_icon_" << size << ", sizeof app_icon_" << size << "},\n";
    out << "    };\n    return icons;\n}\n";
    out << "\n}  // namespace shell::embedded\n";

    const fs::path output = argv[4];
    const fs::path temporary = output.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file) die("cannot write " + temporary.string());
    }
    fs::rename(temporary, output);
    return 0;
}
