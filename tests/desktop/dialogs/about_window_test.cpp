#include "desktop/dialogs/about_window.h"
#include "../../common/qt_print.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "../opened_links.h"
#include "../window_input.h"

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

const QString toolName = QStringLiteral("Quarlend SQL Vellamont");
const QString note = QStringLiteral("Signs in to Azure with <your> account through the browser or az login.");

class AboutWindowTest : public ::testing::Test {
protected:
    void TearDown() override { QCoreApplication::setApplicationVersion(versionBefore); }

    const QString versionBefore = QCoreApplication::applicationVersion();
    testing::OpenedLinks links{{QStringLiteral("https"), QStringLiteral("mailto")}};
};

struct VersionCase {
    QString applicationVersion;
    QString shown;
    QString mailSubject;
};

TEST_F(AboutWindowTest, ShowsTheToolAndItsVersionAndOpensTheLinks)
{
    const VersionCase cases[] = {
        {QStringLiteral("1.2.3.4"), QStringLiteral("Version 1.2.3"),
         QStringLiteral("Quarlend%20SQL%20Vellamont%201.2.3")},
        {QStringLiteral("2.5"), QStringLiteral("Version 2.5.0"), QStringLiteral("Quarlend%20SQL%20Vellamont%202.5.0")},
        {QString(), QStringLiteral("Version unknown"), QStringLiteral("Quarlend%20SQL%20Vellamont")},
        {QStringLiteral("nightly"), QStringLiteral("Version unknown"), QStringLiteral("Quarlend%20SQL%20Vellamont")},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.applicationVersion.toStdString());
        QCoreApplication::setApplicationVersion(c.applicationVersion);
        links.opened.clear();
        AboutWindow window(toolName, note);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        EXPECT_EQ(window.windowTitle(), QStringLiteral("About Quarlend SQL Vellamont"));
        EXPECT_EQ(window.width(), 480);
        EXPECT_EQ(window.minimumSize(), window.maximumSize()); // not resizable
        EXPECT_EQ(testing::labelText(window, QStringLiteral("NameText")), toolName);
        EXPECT_EQ(testing::labelText(window, QStringLiteral("VersionText")), c.shown);
        EXPECT_EQ(testing::labelText(window, QStringLiteral("NoteText")), note);

        auto* website = window.findChild<QPushButton*>(QStringLiteral("WebsiteLink"));
        auto* support = window.findChild<QPushButton*>(QStringLiteral("SupportLink"));
        ASSERT_NE(website, nullptr);
        ASSERT_NE(support, nullptr);
        EXPECT_EQ(website->text(), QStringLiteral(QUARLEND_EXPECTED_WEBSITE_TEXT));
        EXPECT_EQ(support->text(), QStringLiteral(QUARLEND_EXPECTED_SUPPORT_MAIL));
        QTest::mouseClick(website, Qt::LeftButton);
        QTest::mouseClick(support, Qt::LeftButton);
        EXPECT_EQ(links.opened, (QList<QUrl>{QUrl(QStringLiteral(QUARLEND_EXPECTED_WEBSITE)),
                                             QUrl(QStringLiteral("mailto:" QUARLEND_EXPECTED_SUPPORT_MAIL "?subject=") +
                                                  c.mailSubject)}));
    }
}

TEST_F(AboutWindowTest, CloseEnterAndEscapeCloseIt)
{
    testing::expectEachCloses(testing::closeGestures(), [] { return std::make_unique<AboutWindow>(toolName, note); });
}

} // namespace
} // namespace quarlend::desktop

