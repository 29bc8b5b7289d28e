#include "platform/errors.h"

#include "../common/qt_print.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace quarlend::platform;

namespace {

[[gnu::noinline]] Error failureMadeHere()
{
    return Error(QStringLiteral("The disk is full."));
}

// The address that backtrace_symbols puts in square brackets at the end of a line.
quintptr addressIn(const QString& line)
{
    static const QRegularExpression address(QStringLiteral(R"(\[0x([0-9a-f]+)\]\s*$)"));
    const QRegularExpressionMatch match = address.match(line);
    return match.hasMatch() ? match.captured(1).toULongLong(nullptr, 16) : 0;
}

TEST(ErrorStack, BeginsInTheFunctionThatMadeTheFailure)
{
    const QStringList trace = failureMadeHere().stackTrace();
    ASSERT_GE(trace.size(), 2) << trace.join(u'\n').toStdString();
    // The first return address lies inside the maker, a few instructions past its start: the constructor's own
    // frame is not part of the story.
    const auto start = reinterpret_cast<quintptr>(&failureMadeHere);
    const quintptr first = addressIn(trace[0]);
    EXPECT_GT(first, start) << trace.join(u'\n').toStdString();
    EXPECT_LT(first, start + 2048) << trace[0].toStdString();
    for (const QString& line : trace)
        EXPECT_NE(addressIn(line), 0u) << line.toStdString();
}

TEST(ErrorStack, TravelsWithTheFailureWhenItIsThrownAndCaught)
{
    const QStringList made = failureMadeHere().stackTrace();
    std::exception_ptr failure = std::make_exception_ptr(failureMadeHere());
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        EXPECT_EQ(e.stackTrace().value(0), made.value(0));
        EXPECT_EQ(e.stackTrace().size(), made.size());
    }
}

} // namespace
