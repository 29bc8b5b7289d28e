// A libsecret-1.so.0 whose keyring never lets an item be written, as when the person cancels the desktop's prompt
// to unlock it. QUARLEND_LOCKED_KEYRING says how the write fails:
//   "dismissed": no error at all, as libsecret answers a dismissed prompt;
//   "locked": the collection is still locked;
//   "cancelled": the prompt was cancelled on the way;
//   anything else: a failure that has nothing to do with a prompt.
// Reading finds no item. Only the functions the tool loads are here; GLib's come from GLib itself.
#include <libsecret/secret.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

int dummyValue;

const char* mode()
{
    const char* value = std::getenv("QUARLEND_LOCKED_KEYRING");
    return value ? value : "";
}

} // namespace

extern "C" {

GQuark secret_error_get_quark(void)
{
    return g_quark_from_static_string("secret-error");
}

GHashTable* secret_attributes_build(const SecretSchema*, ...)
{
    return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
}

SecretService* secret_service_get_sync(SecretServiceFlags, GCancellable*, GError**)
{
    // The caller lets go of it with g_object_unref.
    return static_cast<SecretService*>(g_object_new(G_TYPE_OBJECT, nullptr));
}

SecretValue* secret_service_lookup_sync(SecretService*, const SecretSchema*, GHashTable*, GCancellable*, GError**)
{
    return nullptr;
}

gboolean secret_service_store_sync(SecretService*, const SecretSchema*, GHashTable*, const gchar*, const gchar*,
                                   SecretValue*, GCancellable*, GError** error)
{
    if (std::strcmp(mode(), "dismissed") == 0)
        return FALSE;
    if (std::strcmp(mode(), "locked") == 0)
        g_set_error_literal(error, secret_error_get_quark(), SECRET_ERROR_IS_LOCKED,
                            "Cannot create an item in a locked collection");
    else if (std::strcmp(mode(), "cancelled") == 0)
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "Operation was cancelled");
    else
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "The keyring broke");
    return FALSE;
}

gboolean secret_service_clear_sync(SecretService*, const SecretSchema*, GHashTable*, GCancellable*, GError**)
{
    return FALSE;
}

SecretValue* secret_value_new(const gchar*, gssize, const gchar*)
{
    return reinterpret_cast<SecretValue*>(&dummyValue);
}

const gchar* secret_value_get(SecretValue*, gsize* length)
{
    *length = 0;
    return "";
}

void secret_value_unref(gpointer) {}

gchar* secret_password_lookup_sync(const SecretSchema*, GCancellable*, GError**, ...)
{
    return nullptr;
}

gboolean secret_password_store_sync(const SecretSchema*, const gchar*, const gchar*, const gchar*, GCancellable*,
                                    GError**, ...)
{
    return FALSE;
}

gboolean secret_password_clear_sync(const SecretSchema*, GCancellable*, GError**, ...)
{
    return FALSE;
}

void secret_password_free(gchar*) {}

} // extern "C"
