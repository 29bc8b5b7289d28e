/*
 * Checks the About window's texts, its two links and the ways to close it. Each case sets the
 * application version, builds and shows a window, clicks links found by object name, and compares
 * what the RecordingLauncher was handed or what the error label says. The version is process-wide,
 * so the fixture restores it after each test, and a case has to set it before it builds its
 * window.
 */
#include "desktop/dialogs/about_window.h"
#include "../../common/qt_print.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "../recording_launcher.h"
#include "../wait_until.h"
#include "../window_input.h"

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

const QString toolName = QStringLiteral("Quarlend SQL Vellamont");
// The angle brackets show whether the note is kept as plain text; read as markup, "<your>" would
// be taken for a tag.
const QString note = QStringLiteral("Signs in to Azure with <your> account through the browser or az login.");

class AboutWindowTest : public ::testing::Test {
protected:
    void TearDown() override { QCoreApplication::setApplicationVersion(versionBefore); }

    // Read when the fixture is constructed, before a test body can change the version.
    const QString versionBefore = QCoreApplication::applicationVersion();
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
        const testing::RecordingLauncher launcher;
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
        // Waiting for the first address before the second click fixes the order in which the two
        // are recorded.
        EXPECT_TRUE(testing::waitUntil([&] { return launcher.opened().size() == 1; }));
        QTest::mouseClick(support, Qt::LeftButton);
        EXPECT_TRUE(testing::waitUntil([&] { return launcher.opened().size() == 2; }));
        // The extra parentheses keep the comma between the two addresses from splitting the
        // macro's arguments.
        EXPECT_EQ(launcher.opened(), (QList<QUrl>{QUrl(QStringLiteral(QUARLEND_EXPECTED_WEBSITE)),
                                             QUrl(QStringLiteral("mailto:" QUARLEND_EXPECTED_SUPPORT_MAIL "?subject=") +
                                                  c.mailSubject)}));
    }
}

TEST_F(AboutWindowTest, ALinkTheDesktopCannotOpenSaysWhyUnderTheLinks)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    const testing::RecordingLauncher launcher(testing::RecordingLauncher::Desktop::HasNoProgram);
    // The website's message names the short link text first and quotes the full address after it;
    // the mail's message quotes the address with its encoded subject.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("WebsiteLink"),
         QStringLiteral("Could not open " QUARLEND_EXPECTED_WEBSITE_TEXT ": xdg-open: no method available for opening '"
                        QUARLEND_EXPECTED_WEBSITE "'")},
        {QStringLiteral("SupportLink"),
         QStringLiteral("Could not open " QUARLEND_EXPECTED_SUPPORT_MAIL ": xdg-open: no method available for opening "
                        "'mailto:" QUARLEND_EXPECTED_SUPPORT_MAIL "?subject=Quarlend%20SQL%20Vellamont%201.2.3'")},
    };
    for (const auto& [link, said] : cases) {
        SCOPED_TRACE(link.toStdString());
        AboutWindow window(toolName, note);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* error = window.findChild<QLabel*>(QStringLiteral("ErrorText"));
        ASSERT_NE(error, nullptr);
        // The label has to start hidden, because its becoming visible is the sign that the answer
        // has arrived.
        EXPECT_FALSE(error->isVisible());

        QTest::mouseClick(window.findChild<QPushButton*>(link), Qt::LeftButton);

        ASSERT_TRUE(testing::waitUntil([&] { return error->isVisible(); }));
        EXPECT_EQ(testing::labelText(window, QStringLiteral("ErrorText")), said);
        EXPECT_EQ(error->property("class").toStringList(), QStringList{QStringLiteral("error")});
        auto* support = window.findChild<QPushButton*>(QStringLiteral("SupportLink"));
        // Both positions are mapped to the window, so they compare correctly even if the widgets
        // have different parents. The point at the support link's height lies just below it, so
        // the error starts beneath the link.
        EXPECT_GT(error->mapTo(&window, QPoint(0, 0)).y(), support->mapTo(&window, QPoint(0, support->height())).y());
        EXPECT_EQ(window.width(), 480);
        auto* close = window.findChild<QPushButton*>(QStringLiteral("CloseButton"));
        // Together with the next check this shows that the error neither overlaps the Close button
        // nor pushes it into the 20 pixels at the bottom of the window.
        EXPECT_GT(close->geometry().top(), error->geometry().bottom());
        EXPECT_LE(close->geometry().bottom(), window.height() - 20) << "the window grew to hold the error";
    }
}

TEST_F(AboutWindowTest, CloseEnterAndEscapeCloseIt)
{
    // The factory hands over ownership of each window it makes, so none outlives the check.
    testing::expectEachCloses(testing::closeGestures(), [] { return std::make_unique<AboutWindow>(toolName, note); });
}

} // namespace
} // namespace quarlend::desktop

