// The libretro thumbnail provider: no search, no credentials. It builds the address the box art of
// the asked title would have on the thumbnail server and asks with a HEAD request whether it
// exists; when it does, that address is the cover and the cleaned title the title.
#pragma once

#include <string>

#include "metadata/provider.h"
#include "net.h"

namespace metadata {

class LibretroProvider final : public MetadataProvider {
public:
    // `server` is the thumbnail server's root address.
    explicit LibretroProvider(std::string server);

    FetchResult fetch(const std::string& title, engines::types::System system) override;

private:
    std::string server_;
    net::HttpClient client_;
};

// The title with & * / : ` < > ? \ | and " replaced by underscores, as the server names files.
std::string libretro_safe_name(std::string_view title);

// The box-art address of a title in a system folder: the root followed by the three encoded path
// segments; an error when the root is not an address that can take a path.
Result<std::string> libretro_thumbnail_url(const std::string& server, std::string_view system_folder,
                                           std::string_view title);

}  // namespace metadata
