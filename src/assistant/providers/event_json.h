#pragma once

#include "platform/json.h"

#include <QAnyStringView>
#include <QString>

#include <optional>

// Reading the members of streamed event data, where a member of another kind than expected often just means
// the event is of no interest.
namespace quarlend::assistant::eventjson {

// The member, null included; none when the value is no object or has no such member.
inline std::optional<platform::JsonValueRef> member(const platform::JsonValueRef& value, QAnyStringView name)
{
    if (!value.isObject())
        return std::nullopt;
    return value.find(name);
}

// The member when it is an object.
inline std::optional<platform::JsonValueRef> object(const platform::JsonValueRef& value, QAnyStringView name)
{
    std::optional<platform::JsonValueRef> found = member(value, name);
    if (found && !found->isObject())
        return std::nullopt;
    return found;
}

// The member's text when it is a string.
inline std::optional<QString> string(const platform::JsonValueRef& value, QAnyStringView name)
{
    const std::optional<platform::JsonValueRef> found = member(value, name);
    if (!found || !found->isString())
        return std::nullopt;
    return found->string();
}

} // namespace quarlend::assistant::eventjson
