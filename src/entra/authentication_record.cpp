#include "entra/authentication_record.h"

#include "platform/errors.h"
#include "platform/json.h"

namespace quarlend::entra {

using platform::JsonDocument;
using platform::JsonWriter;

QByteArray AuthenticationRecord::serialize() const
{
    // The default escaping is the one the record's JSON has always been written with.
    JsonWriter writer({.indented = false, .escaping = platform::JsonEscaping::Default});
    writer.writeStartObject();
    writer.writeNullableString(u"username", username);
    writer.writeNullableString(u"authority", authority);
    writer.writeNullableString(u"homeAccountId", homeAccountId);
    writer.writeNullableString(u"tenantId", tenantId);
    writer.writeNullableString(u"clientId", clientId);
    writer.writeString(u"version", currentVersion);
    writer.writeEndObject();
    return writer.toUtf8();
}

namespace {

AuthenticationRecord readRecord(const platform::JsonValueRef& root)
{
    root.requireObject(u"AuthenticationRecord");
    const QString currentVersion = AuthenticationRecord::currentVersion.toString();
    AuthenticationRecord record;
    for (const platform::JsonValueRef& member : root.members()) {
        const QString name = member.name();
        if (name == u"username")
            record.username = member.nullableString();
        else if (name == u"authority")
            record.authority = member.nullableString();
        else if (name == u"homeAccountId")
            record.homeAccountId = member.nullableString();
        else if (name == u"tenantId")
            record.tenantId = member.nullableString();
        else if (name == u"clientId")
            record.clientId = member.nullableString();
        else if (name == u"version" && member.nullableString() != currentVersion)
            throw platform::InvalidOperationError(
                QStringLiteral("The sign-in record has version '%1', but only version '%2' can be read.")
                    .arg(member.nullableString().value_or(QStringLiteral("null")), currentVersion));
    }
    return record;
}

} // namespace

AuthenticationRecord AuthenticationRecord::deserialize(const QByteArray& utf8)
{
    const JsonDocument document = JsonDocument::parse(utf8);
    try {
        return readRecord(document.root());
    } catch (const platform::JsonError& failure) {
        // Only text that is not JSON is a damaged record; JSON of another shape is not a record of ours.
        throw platform::InvalidOperationError(QStringLiteral("The text is not a sign-in record: ") + failure.message(),
                                              std::current_exception());
    }
}

} // namespace quarlend::entra
