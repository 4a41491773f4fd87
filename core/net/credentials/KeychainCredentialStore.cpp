/*
 * Keeps logins in the Secret Service through blocking libsecret calls. Reading, saving and
 * stamping find an account's items through findItems(), which asks for them to be unlocked, and
 * work on the first one; remove() clears by the same two attributes. A GError goes to fail(),
 * which turns it into a KeychainError, but hasLogin() and stamp() swallow that and answer as if
 * nothing were stored. Small deleters tie GLib's lists, tables and errors to unique_ptr, so early
 * returns and throws release them.
 */
#include "core/net/credentials/KeychainCredentialStore.h"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>

#include "core/base/text/Decimal.h"
#include "core/net/credentials/LoginText.h"

namespace plimsa {

namespace {

// SECRET_SCHEMA_DONT_MATCH_NAME lets searches go by the attributes alone. The revision is declared
// because libsecret checks stored attributes against the schema; searches leave it out, so an item
// is found whatever its revision.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "org.veldrian.Login",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"revision", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorHolder = std::unique_ptr<GError, GErrorFree>;

// Takes ownership of the error. The exception copies the code and message before unwinding frees
// it; a null error gives status 0 and no detail.
[[noreturn]] void fail(GError* error) {
  ErrorHolder holder(error);
  throw KeychainCredentialStore::KeychainError(error ? error->code : 0, error ? error->message : "");
}

struct HashFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Hash = std::unique_ptr<GHashTable, HashFree>;

// The table releases its keys and values with g_free, so whatever is inserted, here or later by
// save(), must be a g_strdup copy and not a literal.
Hash attributes(const std::string& service, const std::string& account) {
  Hash h(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(h.get(), g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(h.get(), g_strdup("account"), g_strdup(account.c_str()));
  return h;
}

struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ListFree>;

// The caller owns the returned reference and must drop it.
SecretService* secretService() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) fail(error);
  return service;
}

struct ObjectFree {
  void operator()(gpointer o) const { g_object_unref(o); }
};

// The items of one account, unlocked; `loadSecrets` also fetches their secrets.
ItemList findItems(const std::string& service, const std::string& account, bool loadSecrets) {
  std::unique_ptr<SecretService, ObjectFree> secrets(secretService());
  auto query = attributes(service, account);
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL libsecret returns at most one match.
  const int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
  GList* items = secret_service_search_sync(secrets.get(), schema(), query.get(), static_cast<SecretSearchFlags>(flags),
                                            nullptr, &error);
  if (error) fail(error);
  // GLib's empty list is a null pointer, so no match yields an empty holder, which the callers
  // test for.
  return ItemList(items);
}

// A new revision on every save, unique across processes and saves.
std::string newRevision() {
  // The counter tells apart the saves of one process, even concurrent ones, and the salt, drawn
  // once per process, tells apart processes. The third save of a run ends in "-3".
  static std::atomic<std::int64_t> counter{0};
  static const std::uint64_t salt = std::random_device{}();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return decimal(nanos) + "-" + decimal(static_cast<std::int64_t>(salt & 0xffffffff)) + "-" + decimal(++counter);
}

}  // namespace

KeychainCredentialStore::KeychainError::KeychainError(int status, const std::string& detail)
    : Error("Veldrian cannot use the desktop's secret store" + (detail.empty() ? std::string() : " (" + detail + ")") +
            ". Make sure a keyring (Secret Service) is running and unlocked."),
      status_(status) {}

std::optional<DoorLogin> KeychainCredentialStore::login(const std::string& account) {
  auto items = findItems(service_, account, true);
  if (!items) return std::nullopt;
  auto* item = static_cast<SecretItem*>(items->data);
  SecretValue* value = secret_item_get_secret(item);
  // An item whose secret is missing is an error: nullopt would tell the caller that no login is
  // saved.
  if (!value) throw KeychainError(0, "the login could not be read");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // decode() builds its own strings, so the value that owns these bytes can be released right
  // after.
  auto login = LoginText::decode(std::string_view(bytes, length));
  secret_value_unref(value);
  return login;
}

void KeychainCredentialStore::save(const DoorLogin& login, const std::string& account) {
  const std::string text = LoginText::encode(login);
  const std::string revision = newRevision();
  auto items = findItems(service_, account, false);
  std::unique_ptr<SecretValue, void (*)(gpointer)> value(secret_value_new(text.data(), static_cast<gssize>(text.size()),
                                                                          "text/plain"),
                                                         secret_value_unref);
  GError* error = nullptr;
  // An existing item is changed in place. A plain store replaces only an item with the same
  // attributes, and the fresh revision never matches, so it would add a second item for the
  // account.
  if (items) {
    auto* item = static_cast<SecretItem*>(items->data);
    // The secret goes before the revision, so a reader who sees the new stamp does not find the
    // old secret behind it.
    if (!secret_item_set_secret_sync(item, value.get(), nullptr, &error)) fail(error);
    // Setting attributes replaces the whole set: with the revision alone, later searches would no
    // longer find the item.
    auto attrs = attributes(service_, account);
    g_hash_table_insert(attrs.get(), g_strdup("revision"), g_strdup(revision.c_str()));
    if (!secret_item_set_attributes_sync(item, schema(), attrs.get(), nullptr, &error)) fail(error);
    return;
  }
  const std::string label = "Veldrian login (" + account + ")";
  auto attrs = attributes(service_, account);
  g_hash_table_insert(attrs.get(), g_strdup("revision"), g_strdup(revision.c_str()));
  if (!secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                          nullptr, &error))
    fail(error);
}

void KeychainCredentialStore::remove(const std::string& account) {
  auto attrs = attributes(service_, account);
  GError* error = nullptr;
  // The call returns false both on failure and when nothing matched, so only the error decides;
  // removing an absent login succeeds.
  secret_password_clearv_sync(schema(), attrs.get(), nullptr, &error);
  if (error) fail(error);
}

bool KeychainCredentialStore::hasLogin(const std::string& account) {
  try {
    return findItems(service_, account, false) != nullptr;
  } catch (...) {
    // A keyring that cannot be asked counts as holding none; reading the login for use tells why.
    return false;
  }
}

std::optional<std::string> KeychainCredentialStore::stamp(const std::string& account) {
  try {
    auto items = findItems(service_, account, false);
    if (!items) return std::nullopt;
    Hash attrs(secret_item_get_attributes(static_cast<SecretItem*>(items->data)));
    if (!attrs) return std::nullopt;
    const auto* revision = static_cast<const char*>(g_hash_table_lookup(attrs.get(), "revision"));
    if (!revision) return std::nullopt;
    return std::string(revision);
  } catch (...) {
    // A keyring that cannot be read has no stamp to compare: a refused login stays refused.
    return std::nullopt;
  }
}

}  // namespace plimsa
