/*
 * Checks that style classes, held as a string list in a widget's "class" property, keep their
 * order and stay unique when one is added twice.
 */
#include "desktop/quarlend_styles.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

TEST(QuarlendStylesTest, AddingAClassKeepsTheOthersAndAddsNoTwin)
{
    QLabel label;
    QuarlendStyles::setClasses(&label, {QStringLiteral("tag")});
    QuarlendStyles::addClass(&label, QStringLiteral("failed"));
    QuarlendStyles::addClass(&label, QStringLiteral("failed"));
    EXPECT_EQ(label.property("class").toStringList(), (QStringList{QStringLiteral("tag"), QStringLiteral("failed")}));
}

} // namespace
} // namespace quarlend::desktop
