#include "platform/record_text.h"

#include <gtest/gtest.h>

#include <optional>

using namespace quarlend::platform;

namespace {

enum class SqlSignIn { Entra, Windows, SqlLogin };

QString nameOf(SqlSignIn signIn)
{
    switch (signIn) {
    case SqlSignIn::Entra:
        return QStringLiteral("Entra");
    case SqlSignIn::Windows:
        return QStringLiteral("Windows");
    case SqlSignIn::SqlLogin:
        return QStringLiteral("SqlLogin");
    }
    return {};
}

struct Target {
    QString server;
    QString database;
    SqlSignIn signIn = SqlSignIn::Entra;
    bool trust = false;
    QString userName;

    QString toString() const
    {
        return RecordText("SqlTarget")
            .field("Server", server)
            .field("Database", database)
            .enumField("SignIn", static_cast<int>(signIn), nameOf(signIn))
            .field("TrustServerCertificate", trust)
            .field("UserName", userName)
            .toString();
    }
};

TEST(RecordText, PrintsLikeDotNetRecords)
{
    const Target target{QStringLiteral("s"), QStringLiteral("d"), SqlSignIn::Entra, false, QString()};
    EXPECT_EQ(target.toString(),
              QStringLiteral("SqlTarget { Server = s, Database = d, SignIn = Entra, TrustServerCertificate = False, "
                             "UserName =  }"));
}

TEST(RecordText, RecordWithoutMembers)
{
    EXPECT_EQ(RecordText("Empty").toString(), QStringLiteral("Empty { }"));
}

TEST(RecordText, ScalarMembers)
{
    const QString text = RecordText(u"Options")
                             .field("Stop", true)
                             .field("Timeout", 0)
                             .field("Negative", -42)
                             .field("Big", 9007199254740993LL)
                             .field("Unsigned", 4000000000U)
                             .field("Ratio", 0.1)
                             .field("Whole", 2.0)
                             .field("Tiny", 1e-7)
                             .field("Single", 0.5f)
                             .field("Letter", QChar(u'x'))
                             .field("Literal", "héllo")
                             .field("Wide", u"wide")
                             .field("Latin", QLatin1String("latin"))
                             .toString();
    EXPECT_EQ(text, QStringLiteral("Options { Stop = True, Timeout = 0, Negative = -42, Big = 9007199254740993, "
                                   "Unsigned = 4000000000, Ratio = 0.1, Whole = 2, Tiny = 1E-07, Single = 0.5, "
                                   "Letter = x, Literal = héllo, Wide = wide, Latin = latin }"));
}

TEST(RecordText, OptionalNestedEnumAndCollectionMembers)
{
    const Target inner{QStringLiteral("srv"), QStringLiteral("db"), SqlSignIn::SqlLogin, true, QStringLiteral("u")};
    const std::optional<QString> none;
    const std::optional<QString> some = QStringLiteral("t");
    const std::optional<int> count = 3;
    const std::optional<Target> noTarget;
    const QString text = RecordText("Outer")
                             .field("TenantId", none)
                             .field("RulesFile", some)
                             .field("Count", count)
                             .field("Target", inner)
                             .field("Missing", noTarget)
                             .enumField("Theme", 7, {})
                             .list("Databases", "Quarlend.Sql.SqlTarget")
                             .raw("Names", "System.String[]")
                             .toString();
    EXPECT_EQ(text, QStringLiteral("Outer { TenantId = , RulesFile = t, Count = 3, Target = SqlTarget { Server = srv, "
                                   "Database = db, SignIn = SqlLogin, TrustServerCertificate = True, UserName = u }, "
                                   "Missing = , Theme = 7, Databases = System.Collections.Generic.List`1[Quarlend.Sql."
                                   "SqlTarget], Names = System.String[] }"));
}

} // namespace
