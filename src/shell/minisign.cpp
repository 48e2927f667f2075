/*
 * Parses minisign public keys and checks minisign signature files with libsodium. Files are split
 * into lines, and the base64 lines are decoded into fields at fixed offsets: two algorithm bytes,
 * an eight-byte key id, then the key or signature. verify_file_text checks the algorithm, the key
 * id, the signature over the data or its BLAKE2b digest, and then the global signature over the
 * signature bytes plus the trusted comment, which it returns. The base64 entry points unwrap one
 * more layer first.
 */
#include "shell/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace shell::minisign {

namespace {

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Empty input would hand libsodium a null buffer; nothing signed is ever empty anyway.
    if (text.empty()) return fail("base64 invalide");
    // Decoded base64 is never longer than its text, so a buffer of the text's size suffices.
    // Whitespace is skipped, and length receives the bytes actually written.
    std::vector<std::uint8_t> out(text.size());
    size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return fail("base64 invalide");
    out.resize(length);
    return out;
}

// The lines of a key or signature file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    // A final line end adds no empty line, so "a\nb\n" gives "a" and "b"; a blank line in the
    // middle stays and shifts the indices.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool sodium_ready() {
    // sodium_init runs once, through the static's thread-safe initialisation, and its result
    // serves every later call.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

}  // namespace

Result<PublicKey> parse_public_key_file(std::string_view text) {
    auto lines = lines_of(text);
    // The first line, the untrusted comment, is never read; the key is on the second.
    if (lines.size() < 2) return fail("Clé publique de mise à jour invalide");
    auto raw = TRY(base64_decode(lines[1]));
    // 42 bytes: two algorithm bytes that must be "Ed", an eight-byte key id and a 32-byte key,
    // copied from offsets 2 and 10.
    if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') return fail("Clé publique de mise à jour invalide");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    return key;
}

Result<PublicKey> parse_public_key_file_base64(std::string_view encoded) {
    auto file = base64_decode(encoded);
    if (!file) return fail("Clé publique de mise à jour invalide");
    return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<std::string> verify_file_text(const PublicKey& key, std::string_view signature_file, std::string_view data) {
    if (!sodium_ready()) return fail("Vérification de signature indisponible");
    auto lines = lines_of(signature_file);
    // The order is untrusted comment, signature, trusted comment, global signature; any lines past
    // the fourth are ignored.
    if (lines.size() < 4 || !lines[2].starts_with(TRUSTED_PREFIX)) return fail("Signature de mise à jour mal formée");
    auto signature = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 74 bytes is 2 algorithm bytes, an 8-byte key id and the 64-byte signature; the global
    // signature is a bare 64 bytes.
    if (!signature || signature->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return fail("Signature de mise à jour mal formée");

    const std::string algorithm(signature->begin(), signature->begin() + 2);
    if (algorithm != "Ed" && algorithm != "ED") return fail("Algorithme de signature inconnu");
    // A foreign key id fails before any signature is checked.
    if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0)
        return fail("La mise à jour est signée avec une autre clé");
    const std::uint8_t* sig = signature->data() + 10;

    bool valid;
    // The prehashed form signs an unkeyed 64-byte BLAKE2b digest of the data, not the data itself.
    if (algorithm == "ED") {
        std::uint8_t digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        valid = crypto_sign_verify_detached(sig, digest, sizeof digest, key.key.data()) == 0;
    } else {
        valid = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                            key.key.data()) == 0;
    }
    if (!valid) return fail("Signature de la mise à jour invalide");

    // The trusted comment is signed together with the file's signature.
    std::string_view comment = lines[2].substr(TRUSTED_PREFIX.size());
    // The global signature covers the 64 signature bytes followed by the comment text after its
    // prefix, with no line end.
    std::vector<std::uint8_t> signed_comment(sig, sig + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
        return fail("Commentaire de confiance de la mise à jour invalide");
    return std::string(comment);
}

Result<std::string> verify(const PublicKey& key, std::string_view signature_file_base64, std::string_view data) {
    auto file = base64_decode(signature_file_base64);
    if (!file) return fail("Signature de mise à jour mal formée");
    return verify_file_text(key, std::string_view(reinterpret_cast<const char*>(file->data()), file->size()), data);
}

}  // namespace shell::minisign
