#include "support/tds_demo_replies.h"

#include "support/tds_test_server.h"

#include <QRegularExpression>

namespace quarlend::testing {

Reply everyTypeReply() {
  std::vector<Column> columns = {
      sql::tinyint("c_tinyint"),
      sql::smallint("c_smallint"),
      sql::int_("c_int"),
      sql::bigint("c_bigint"),
      sql::int_("c_int_not_null").notNull(),
      sql::bit("c_bit"),
      sql::real("c_real"),
      sql::float_("c_float"),
      sql::decimal("c_decimal", 10, 2),
      sql::numeric("c_numeric", 38, 10),
      sql::money("c_money"),
      sql::smallmoney("c_smallmoney"),
      sql::date("c_date"),
      sql::time("c_time", 7),
      sql::datetime("c_datetime"),
      sql::smalldatetime("c_smalldatetime"),
      sql::datetime2("c_datetime2", 7),
      sql::datetimeoffset("c_datetimeoffset", 3),
      sql::char_("c_char", 5),
      sql::varchar("c_varchar_1251", 20, Collation::cyrillicGeneralCiAs()),
      sql::varchar("c_varchar_932", 20, Collation::japaneseCiAs()),
      sql::varchar("c_varchar_utf8", 30, Collation::latin1General100CiAsScUtf8()),
      sql::nchar("c_nchar", 4),
      sql::nvarchar("c_nvarchar", 50),
      sql::varchar("c_varchar_max", kMax).withChunk(3),
      sql::nvarchar("c_nvarchar_max", kMax).withChunk(4),
      sql::varbinary("c_varbinary_max", kMax).withChunk(3),
      sql::xml("c_xml"),
      sql::binary("c_binary", 4),
      sql::varbinary("c_varbinary", 10),
      sql::uniqueidentifier("c_uniqueidentifier"),
      sql::sqlVariant("c_variant_int"),
      sql::sqlVariant("c_variant_nvarchar"),
      sql::sqlVariant("c_variant_decimal"),
      sql::sqlVariant("c_variant_varchar"),
      sql::sqlVariant("c_variant_varbinary"),
      sql::sqlVariant("c_variant_date"),
      sql::geography("c_geography"),
      sql::hierarchyid("c_hierarchyid"),
      sql::text("c_text"),
      sql::ntext("c_ntext"),
      sql::image("c_image"),
  };
  Row values = {
      200,
      -1234,
      123456789,
      9007199254740993LL,
      7,
      true,
      1.5,
      2.25,
      "-12345678.90",
      "1234567890123456789012345678.0123456789",
      "922337203685477.5807",
      "-214748.3648",
      "2024-02-29",
      "13:45:30.1234567",
      "2024-02-29 13:45:30.500",
      "2024-02-29 13:46",
      "2024-02-29 13:45:30.1234567",
      "2024-02-29 13:45:30.123 +02:00",
      "ab",
      QString::fromUtf8("Привет"),
      QString::fromUtf8("日本語"),
      QString::fromUtf8("Grüße €"),
      QString::fromUtf8("ñ"),
      QString::fromUtf8("Zoë 😀"),
      "chunked text value",
      QString::fromUtf8("ünïcode max"),
      QByteArray::fromHex("DEADBEEF"),
      "<a>1</a>",
      QByteArray::fromHex("0102"),
      QByteArray::fromHex("CAFE"),
      "6f9619ff-8b86-d011-b42d-00c04fc964ff",
      Value::variant(sql::int_({}), 42),
      Value::variant(sql::nvarchar({}, 30), "variant text"),
      Value::variant(sql::decimal({}, 10, 2), "12.50"),
      Value::variant(sql::varchar({}, 20), QString::fromUtf8("café")),
      Value::variant(sql::varbinary({}, 20), QByteArray::fromHex("0102")),
      Value::variant(sql::date({}), "2024-02-29"),
      QByteArray::fromHex("E6100000010C0000000000004A400000000000003EC0"),
      QByteArray::fromHex("58"),
      "old text",
      "old ntext",
      QByteArray::fromHex("89504E47"),
  };
  Row nulls(columns.size());
  nulls[4] = 0;  // the NOT NULL column
  Reply reply;
  reply.columns(columns).row(values).nbcRow(nulls).done(2);
  return reply;
}

namespace {

std::vector<Column> generatedColumns() {
  return {sql::int_("id"), sql::nvarchar("name", 50), sql::float_("amount")};
}

std::vector<Column> mixedColumns() {
  return {sql::int_("id"),           sql::bigint("code"),         sql::nvarchar("name", 50),
          sql::varchar("label", 40), sql::decimal("amount", 18, 4), sql::float_("ratio"),
          sql::bit("active"),        sql::datetime2("created", 7), sql::date("day"),
          sql::uniqueidentifier("guid"), sql::nvarchar("note", 100)};
}

// A thousand different rows of mixed types; every fourth note is NULL.
const std::vector<Row>& mixedRows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> out;
    for (int i = 0; i < 1000; ++i) {
      out.push_back({i + 1, 1000000007LL * i, QStringLiteral("customer %1").arg(i), QStringLiteral("label-%1").arg(i),
                     QStringLiteral("%1.%2").arg(i * 37).arg(i % 10000, 4, 10, QLatin1Char('0')), i / 7.0, i % 2 == 0,
                     QStringLiteral("2024-%1-%2 %3:%4:%5.%6")
                         .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                         .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                         .arg(i % 24, 2, 10, QLatin1Char('0'))
                         .arg(i % 60, 2, 10, QLatin1Char('0'))
                         .arg((i * 7) % 60, 2, 10, QLatin1Char('0'))
                         .arg(i * 1234 % 10000000, 7, 10, QLatin1Char('0')),
                     QStringLiteral("2023-%1-%2").arg(i % 12 + 1, 2, 10, QLatin1Char('0')).arg(i % 28 + 1, 2, 10, QLatin1Char('0')),
                     QStringLiteral("%1-8b86-d011-b42d-00c04fc964ff").arg(i, 8, 16, QLatin1Char('0')),
                     i % 4 == 3 ? Value() : Value(QStringLiteral("a note about row %1 of the mixed table").arg(i))});
    }
    return out;
  }();
  return rows;
}

// "SELECT TOP (n) * FROM generated" or "... FROM mixed": the table and n.
std::optional<std::pair<QString, std::int64_t>> generatedQuery(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^SELECT TOP \\((\\d+)\\) \\* FROM (generated|mixed)$"),
                                       QRegularExpression::CaseInsensitiveOption);
  const auto m = form.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  return std::pair(m.captured(2).toLower(), m.captured(1).toLongLong());
}

}  // namespace

void addDemoReplies(TdsTestServer& server) {
  server.onBatch("SELECT id, name FROM people",
                 Reply().resultSet({sql::int_("id"), sql::nvarchar("name", 50)},
                                   {{1, "Ann"}, {2, "Bob"}, {3, nullptr}}));
  server.onBatch("SELECT 1/0", Reply()
                                   .columns({sql::int_({})})
                                   .error(8134, 16, "Divide by zero error encountered.", 1)
                                   .done(std::nullopt));
  server.onBatch("SELECT * FROM every_type", everyTypeReply());
  server.onBatch("PRINT 'hello'", Reply().info(0, "hello"));
  server.onBatch("WAITFOR DELAY '00:00:05'", Reply().delay(std::chrono::seconds(5)));
  server.onBatch("UPDATE people SET name = name", Reply().rowsAffected(3));
  server.onBatch([](const BatchContext& c) -> std::optional<Reply> {
    const auto query = generatedQuery(c.text);
    if (!query) return std::nullopt;
    if (query->first == u"mixed") return Reply().repeated(mixedColumns(), mixedRows(), query->second);
    return Reply().generated(generatedColumns(), query->second, [](std::int64_t row, RowWriter& out) {
      out.integer(row + 1).text(u"generated row").value(static_cast<double>(row) / 4);
    });
  });
  // freebcp's queryout asks for the columns alone first.
  server.onBatch([](const BatchContext& c) -> std::optional<Reply> {
    static const QRegularExpression form(QStringLiteral("^SET FMTONLY ON (.+) SET FMTONLY OFF$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto m = form.match(c.text.trimmed());
    const auto query = m.hasMatch() ? generatedQuery(m.captured(1)) : std::nullopt;
    if (!query) return std::nullopt;
    return Reply().columns(query->first == u"mixed" ? mixedColumns() : generatedColumns()).done(std::nullopt);
  });
}

}  // namespace quarlend::testing
