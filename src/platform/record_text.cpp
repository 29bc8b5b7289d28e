#include "platform/record_text.h"

#include "platform/number_text.h"

namespace quarlend::platform {

RecordText::RecordText(QAnyStringView typeName)
    : text_(typeName.toString())
{
    text_ += QLatin1String(" {");
}

RecordText& RecordText::raw(QAnyStringView name, QAnyStringView text)
{
    text_ += hasMembers_ ? QLatin1String(", ") : QLatin1String(" ");
    hasMembers_ = true;
    text_ += name.toString();
    text_ += QLatin1String(" = ");
    text_ += text.toString();
    return *this;
}

RecordText& RecordText::field(QAnyStringView name, const QString& value)
{
    return raw(name, value);
}

RecordText& RecordText::field(QAnyStringView name, QStringView value)
{
    return raw(name, value);
}

RecordText& RecordText::field(QAnyStringView name, const char* utf8)
{
    return raw(name, QUtf8StringView(utf8));
}

RecordText& RecordText::field(QAnyStringView name, const char16_t* utf16)
{
    return raw(name, QStringView(utf16));
}

RecordText& RecordText::field(QAnyStringView name, QLatin1StringView value)
{
    return raw(name, value);
}

RecordText& RecordText::field(QAnyStringView name, QChar value)
{
    return raw(name, QString(value));
}

RecordText& RecordText::field(QAnyStringView name, bool value)
{
    return raw(name, value ? QLatin1String("True") : QLatin1String("False"));
}

RecordText& RecordText::field(QAnyStringView name, int value)
{
    return raw(name, QString::number(value));
}

RecordText& RecordText::field(QAnyStringView name, unsigned value)
{
    return raw(name, QString::number(value));
}

RecordText& RecordText::field(QAnyStringView name, long value)
{
    return raw(name, QString::number(value));
}

RecordText& RecordText::field(QAnyStringView name, unsigned long value)
{
    return raw(name, QString::number(value));
}

RecordText& RecordText::field(QAnyStringView name, long long value)
{
    return raw(name, QString::number(value));
}

RecordText& RecordText::field(QAnyStringView name, unsigned long long value)
{
    return raw(name, QString::number(value));
}

RecordText& RecordText::field(QAnyStringView name, double value)
{
    return raw(name, doubleText(value));
}

RecordText& RecordText::field(QAnyStringView name, float value)
{
    return raw(name, singleText(value));
}

RecordText& RecordText::enumField(QAnyStringView name, long long value, QAnyStringView memberName)
{
    if (memberName.isEmpty())
        return raw(name, QString::number(value));
    return raw(name, memberName);
}

RecordText& RecordText::list(QAnyStringView name, QAnyStringView elementTypeName)
{
    return raw(name, QLatin1String("System.Collections.Generic.List`1[") + elementTypeName.toString() +
                         QLatin1Char(']'));
}

QString RecordText::toString() const
{
    return text_ + QLatin1String(" }");
}

} // namespace quarlend::platform
