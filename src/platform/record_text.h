#pragma once

#include <QAnyStringView>
#include <QString>
#include <QStringView>

#include <concepts>
#include <optional>

namespace quarlend::platform {

// Builds the text form of a record the way a .NET record's ToString() prints it:
//
//   RecordText("SqlTarget").field("Server", server).field("Database", database)
//       .enumField("SignIn", int(signIn), signInName(signIn)).field("TrustServerCertificate", trust)
//       .field("UserName", userName).toString()
//   -> "SqlTarget { Server = s, Database = d, SignIn = Entra, TrustServerCertificate = False, UserName =  }"
//
// A record without members prints "Name { }". Members print as .NET prints them:
// - text as it is; a null QString (or none) prints nothing, so "UserName =  " keeps both blanks;
// - bool as "True" / "False";
// - integers in decimal; double and float in the invariant round-trip form (see number_text.h);
// - enums by the member name the caller gives (an empty name prints the number, as .NET does for a
//   value that is no member);
// - a nested record by its own toString();
// - std::optional: none prints nothing, a value prints as above;
// - a collection member prints its runtime type name, not its items: a List<T> member prints
//   "System.Collections.Generic.List`1[<T's full name>]" (use list()), an array "<T's full name>[]";
//   any other type name goes through raw().
class RecordText {
public:
    explicit RecordText(QAnyStringView typeName);

    RecordText& field(QAnyStringView name, const QString& value);
    RecordText& field(QAnyStringView name, QStringView value);
    RecordText& field(QAnyStringView name, QLatin1StringView value);
    RecordText& field(QAnyStringView name, const char* utf8); // a literal, not a bool
    RecordText& field(QAnyStringView name, const char16_t* utf16);
    // Any other pointer would silently print as a bool: refused at compile time.
    template <typename T>
    RecordText& field(QAnyStringView name, T* pointer) = delete;
    RecordText& field(QAnyStringView name, QChar value);
    RecordText& field(QAnyStringView name, bool value);
    RecordText& field(QAnyStringView name, int value);
    RecordText& field(QAnyStringView name, unsigned value);
    RecordText& field(QAnyStringView name, long value);
    RecordText& field(QAnyStringView name, unsigned long value);
    RecordText& field(QAnyStringView name, long long value);
    RecordText& field(QAnyStringView name, unsigned long long value);
    RecordText& field(QAnyStringView name, double value);
    RecordText& field(QAnyStringView name, float value);

    // A nested record (anything with a toString() giving text).
    template <typename Record>
        requires requires(const Record& r) {
            { r.toString() } -> std::convertible_to<QString>;
        }
    RecordText& field(QAnyStringView name, const Record& record)
    {
        return raw(name, QString(record.toString()));
    }

    template <typename T>
    RecordText& field(QAnyStringView name, const std::optional<T>& value)
    {
        if (value)
            return field(name, *value);
        return raw(name, QAnyStringView());
    }

    // An enum member: memberName as given, or the number when memberName is empty.
    RecordText& enumField(QAnyStringView name, long long value, QAnyStringView memberName);
    // A List<T> member: "System.Collections.Generic.List`1[" + elementTypeName + "]".
    RecordText& list(QAnyStringView name, QAnyStringView elementTypeName);
    // A member printed exactly as the given text (for example another collection's type name).
    RecordText& raw(QAnyStringView name, QAnyStringView text);

    QString toString() const;

private:
    QString text_;
    bool hasMembers_ = false;
};

} // namespace quarlend::platform
