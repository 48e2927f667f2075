// minisign signatures of release files: the legacy "Ed" form (the signature covers the file)
// and the prehashed "ED" form (it covers the file's BLAKE2b-512 digest), both with a key id
// and a trusted comment covered by the global signature.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace shell::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id;
    std::array<std::uint8_t, 32> key;
};

// A public key given as base64 of the key file (comment line and key line), as configured.
Result<PublicKey> parse_public_key_file_base64(std::string_view encoded);
// A public key given as the key file's text.
Result<PublicKey> parse_public_key_file(std::string_view text);

// Checks `data` against a signature given as base64 of the signature file's text (the form
// release manifests carry). Returns the trusted comment when every check passes.
Result<std::string> verify(const PublicKey& key, std::string_view signature_file_base64, std::string_view data);
// The same with the signature file's text itself.
Result<std::string> verify_file_text(const PublicKey& key, std::string_view signature_file, std::string_view data);

}  // namespace shell::minisign
