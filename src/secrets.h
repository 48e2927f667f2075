// The three service credentials live in the desktop's secret store whenever it accepts them, and
// stay in settings.json when it does not.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

struct Settings;

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<std::string> get(const std::string& key) = 0;
    virtual Result<void> set(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;  // "delete"
};

// The desktop Secret Service (service "kestrova", account = key), behind a per-process cache: each
// key is asked of the service at most once until a set or delete changes it.
class KeyringStore final : public SecretStore {
public:
    std::optional<std::string> get(const std::string& key) override;
    Result<void> set(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    std::mutex cache_mutex_;
    std::map<std::string, std::optional<std::string>> cache_;  // guarded by cache_mutex_; nullopt = known absent
};

namespace secrets {

inline constexpr std::string_view SERVICE = "kestrova";
inline constexpr std::array<std::string_view, 3> CREDENTIAL_KEYS = {"igdb_client_id", "igdb_client_secret",
                                                                    "thegamesdb_api_key"};

// The process-wide store, created on first use.
SecretStore& store();
// Tests only: make store() answer with another implementation (nullptr restores the keyring).
void use_store_for_tests(SecretStore* replacement);

// The record's field of one of CREDENTIAL_KEYS.
std::optional<std::string>& credential(Settings& settings, std::string_view key);

// Fills each absent or blank credential from the store; true when the record held at least one
// non-blank credential of its own (plain text in the file).
bool merge(Settings& settings, SecretStore& store);

// Moves each non-blank credential among `keys` (trimmed) into the store and clears it from the
// record; deletes the entry of an absent or blank one. A credential the store refuses stays in
// the record. Returns how many were stored. The store may take seconds to answer: never called
// under the settings lock.
int persist(Settings& settings, SecretStore& store, std::span<const std::string_view> keys = CREDENTIAL_KEYS);

// What the store holds under some keys: a value, or nothing.
using Entries = std::vector<std::pair<std::string, std::optional<std::string>>>;
Entries entries(SecretStore& store, std::span<const std::string_view> keys);

// Stores each value of `entries` again and deletes each key that held nothing, as far as the
// store accepts. The store may take seconds to answer: never called under the settings lock.
void put_back(SecretStore& store, const Entries& entries);

// "vault" when the store accepts a probe entry, "file" otherwise.
std::string status(SecretStore& store);

}  // namespace secrets
