/*
 * KeyringStore answers a key from a per-key cache, asking the desktop Secret Service through
 * libsecret's blocking password calls only on a miss; items are matched by their service and
 * account attributes. A successful set, and every remove, writes through to that cache. The free
 * functions in secrets move credentials between a Settings record and any SecretStore: merge fills
 * blanks from the store, persist moves plain values into it, entries and put_back take and replay
 * a snapshot, and status probes whether the store accepts writes. store() returns the process-wide
 * keyring unless a test replacement has been set.
 */
#include "secrets.h"

#include <libsecret/secret.h>

#include "settings.h"
#include "tasks.h"
#include "util/text.h"

namespace {

const SecretSchema* credential_schema() {
    // Static, so the returned pointer stays valid across calls; DONT_MATCH_NAME makes items match
    // on their attributes alone, not on the schema name, and the null-named entry ends the
    // attribute list.
    static const SecretSchema schema = {"com.orvandel.kestrova.Credential",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Kept as a std::string so c_str() gives the null-terminated text the varargs calls need, which a
// string_view does not promise.
const std::string kService(secrets::SERVICE);

}  // namespace

std::optional<std::string> KeyringStore::get(const std::string& key) {
    // A lookup only reads: the program's end need not wait for a secret service that is slow or
    // hung. The wait covers the lock too, which another lookup may hold.
    CuttableWait lookup("la réponse du trousseau de secrets");
    // The lock is held across the lookup so concurrent first lookups ask the service only once.
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    GError* error = nullptr;
    // The attribute pairs are closed by nullptr; on failure the returned secret is null and
    // `error` may be set.
    gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error, "service", kService.c_str(),
                                                "account", key.c_str(), nullptr);
    std::optional<std::string> value;
    // A secret that is not valid UTF-8 is treated as absent.
    if (secret && text::is_valid_utf8(secret)) value = std::string(secret);
    if (secret) secret_password_free(secret);
    if (error) g_error_free(error);
    // Failed and empty lookups are cached as nullopt too, so that key is not asked of the service
    // again until a set or remove changes it.
    cache_[key] = value;
    return value;
}

Result<void> KeyringStore::set(const std::string& key, const std::string& value) {
    GError* error = nullptr;
    std::string label = "Kestrova — " + key;
    gboolean stored =
        secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                   nullptr, &error, "service", kService.c_str(), "account", key.c_str(), nullptr);
    // Either a false result or a set error counts as a refusal; without an error message the fixed
    // text is used.
    if (!stored || error) {
        std::string message = error ? error->message : "Le trousseau a refusé l'enregistrement";
        if (error) g_error_free(error);
        return fail(message);
    }
    // The cache changes only after the service accepted, so get never returns a refused value.
    std::lock_guard lock(cache_mutex_);
    cache_[key] = value;
    return {};
}

void KeyringStore::remove(const std::string& key) {
    GError* error = nullptr;
    secret_password_clear_sync(credential_schema(), nullptr, &error, "service", kService.c_str(), "account",
                               key.c_str(), nullptr);
    if (error) g_error_free(error);  // an entry that did not exist is fine
    std::lock_guard lock(cache_mutex_);
    // The key is cached as absent even when the clear reported an error.
    cache_[key] = std::nullopt;
}

namespace secrets {

// Every key other than the two IGDB ones maps to the TheGamesDB field.
std::optional<std::string>& credential(Settings& s, std::string_view key) {
    if (key == "igdb_client_id") return s.igdb_client_id;
    if (key == "igdb_client_secret") return s.igdb_client_secret;
    return s.thegamesdb_api_key;
}

namespace {
std::mutex store_mutex;
SecretStore* test_store = nullptr;
}  // namespace

// Function-local static: built on first call, with thread-safe initialisation; the mutex only
// orders reads and writes of test_store.
SecretStore& store() {
    static KeyringStore keyring;
    std::lock_guard lock(store_mutex);
    return test_store ? *test_store : keyring;
}

void use_store_for_tests(SecretStore* replacement) {
    std::lock_guard lock(store_mutex);
    test_store = replacement;
}

bool merge(Settings& settings, SecretStore& store) {
    bool had_plain = false;
    for (auto key : CREDENTIAL_KEYS) {
        auto& field = credential(settings, key);
        // A non-blank plain value wins: it is left as is and not looked up.
        if (field && !text::is_blank(*field)) {
            had_plain = true;
            continue;
        }
        // With nothing stored, the field keeps whatever it held, blank included.
        if (auto stored = store.get(std::string(key))) field = std::move(stored);
    }
    return had_plain;
}

int persist(Settings& settings, SecretStore& store, std::span<const std::string_view> keys) {
    int moved = 0;
    for (auto key : keys) {
        auto& field = credential(settings, key);
        if (field && !text::is_blank(*field)) {
            // Stored trimmed; a refused set leaves the field in the record and does not count it.
            if (store.set(std::string(key), text::trim(*field))) {
                field.reset();
                ++moved;
            }
        } else {
            // An absent or blank value deletes the store's entry and clears the field, so
            // whitespace is not kept in the record.
            store.remove(std::string(key));
            field.reset();
        }
    }
    return moved;
}

Entries entries(SecretStore& store, std::span<const std::string_view> keys) {
    Entries found;
    // Absent keys are listed too, as nullopt, so put_back can delete them again.
    for (auto key : keys) found.emplace_back(key, store.get(std::string(key)));
    return found;
}

void put_back(SecretStore& store, const Entries& entries) {
    for (const auto& [key, value] : entries) {
        // Set failures are ignored: the replay goes as far as the store accepts.
        if (value)
            (void)store.set(key, *value);
        else
            store.remove(key);
    }
}

std::string status(SecretStore& store) {
    // A real write and delete of the "probe" key; a refusal means credentials stay in the settings
    // file.
    if (!store.set("probe", "1")) return "file";
    store.remove("probe");
    return "vault";
}

}  // namespace secrets
