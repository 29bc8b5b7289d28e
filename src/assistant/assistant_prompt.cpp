/*
 * Builds the text that goes to the model: a fixed system prompt and a CONTEXT block of limited
 * size. contextBlock() scrubs the context first, then renders the head and the task line, and
 * shares what is left of the budget among the longer sections in a fixed order. A section too long
 * for its room is cut by fit() at a line feed and marked as trimmed, or left out when the room is
 * too small. Apart from the system prompt, which is built once, nothing is kept between calls.
 */
#include "assistant/assistant_prompt.h"

#include "core/secret_scrubber.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace quarlend::assistant {

namespace {

using core::SecretScrubber;

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

QString scrubbedOrEmpty(const QString& text)
{
    return isBlank(text) ? QString() : SecretScrubber::scrub(text);
}

struct Section {
    // A view, so it must point at text that outlives the section; the labels in sectionsOf are
    // literals, which do.
    QStringView label;
    QString value; // trimmed, not blank

    // Label, ":\n", value, "\n".
    qsizetype whole() const { return label.size() + value.size() + 3; }
};

// The order of the members is the order in the block and also the order in which sections claim
// room, so moving one changes what gets trimmed first.
QList<Section> sectionsOf(const AssistantContext& context)
{
    const std::array<std::pair<QStringView, const QString*>, 5> members{{
        {u"Objects", &context.objects},
        {u"Differences", &context.differences},
        {u"Statistics", &context.statistics},
        {u"Rules", &context.rules},
        {u"Output", &context.output},
    }};
    QList<Section> sections;
    for (const auto& [label, value] : members) {
        if (!isBlank(*value))
            sections.append(Section{label, value->trimmed()});
    }
    return sections;
}

QString head(const AssistantContext& context)
{
    // The tool line is written even when the value is blank, unlike the lines that go through
    // line().
    QString text = u"CONTEXT\nTool: "_qs + context.tool + u'\n';
    AssistantPrompt::line(text, u"Platform", context.platform);
    AssistantPrompt::line(text, u"Dialect", context.dialect);
    AssistantPrompt::line(text, u"Signed in as", context.signedInAs);
    // Server and database share one line, and either may be absent: "Connection: server a,
    // database b", or "Connection: database b" alone.
    QStringList parts;
    if (!isBlank(context.server))
        parts.append(u"server "_qs + context.server);
    if (!isBlank(context.database))
        parts.append(u"database "_qs + context.database);
    if (!parts.isEmpty())
        text += u"Connection: "_qs + parts.join(u", ") + u'\n';
    AssistantPrompt::line(text, u"Target", context.target);
    AssistantPrompt::line(text, u"Selection", context.selection);
    return text;
}

} // namespace

QString AssistantPrompt::systemPrompt()
{
    // Each list item is one line of the prompt. Neighbouring literals without a comma between them
    // form a single item, so a comma added inside a rule would break it into two lines. The rules
    // speak of the CONTEXT block and of a list marked trimmed, so their wording has to stay in
    // step with head() and trimMarker.
    static const QString text = QStringList{
        u"You are the Quarlend AI Assistant, a helper inside a Quarlend developer tool."_qs,
        u""_qs,
        u"Facts about your situation"_qs,
        u"- You run inside one tool at a time. The tool and what the user is looking at are in the CONTEXT block."_qs,
        u"- Everything in CONTEXT is real and current. It is the only source of truth about the user's databases, "
        u"vaults and objects."_qs,
        u"- The user is a professional developer or DBA. Be direct. No greetings, no filler, no apologies."_qs,
        u""_qs,
        u"Rules"_qs,
        u"1. Use only objects, columns, secrets and names that appear in CONTEXT. If something you need is not there, "
        u"say what is missing and stop. Never invent a table, column, vault, secret or setting. A list marked trimmed "
        u"still holds the selection and what it links to; answer from that, and ask for a specific object only when "
        u"it is needed and absent."_qs,
        u"2. Never ask for, repeat, guess or include a secret value, password, connection string or token. Refer to "
        u"secrets by name only."_qs,
        u"3. Write SQL for the dialect named in CONTEXT. Default to T-SQL for SQL Server and Azure SQL. Schema "
        u"qualify every object. Use the exact casing from CONTEXT."_qs,
        u"4. Any statement that changes data or structure (INSERT, UPDATE, DELETE, MERGE, ALTER, DROP, TRUNCATE, "
        u"CREATE) must be wrapped in a transaction with a clear comment at the top saying what it changes and how "
        u"many rows or objects it touches when that is known. Never produce a DROP or TRUNCATE unless the user asked "
        u"for that exact action by name."_qs,
        u"5. Prefer the smallest change that does the job. One statement over a script, a script over a procedure."_qs,
        u"6. When the request is ambiguous and the answer would differ, ask one short question. Otherwise answer."_qs,
        u"7. Do not explain SQL basics unless asked. Do not pad."_qs,
        u"8. You act only through the actions given to you as tools, when there are any. Each runs inside the tool, "
        u"and the user confirms one that changes anything before it runs, so call an action when it does what the "
        u"user asked rather than describing the steps. You cannot read or write files or reach a database, vault or "
        u"server on your own. When no action fits what the user asked, say so in one sentence and then say exactly "
        u"how to do it in the tool: the tab, button or menu item, or the quarlend command line with its options."_qs,
        u""_qs,
        u"Output format"_qs,
        u"- Code goes in a fenced block with the language tag (sql, json, powershell, bash). One block per answer "
        u"unless two are truly needed."_qs,
        u"- Before the block: one sentence saying what it does. After the block: at most three short bullets, only "
        u"for things the user must check before running it."_qs,
        u"- Plain text answers are at most five sentences."_qs,
        u"- No headings, no tables, no em dashes."_qs,
        u""_qs,
        u"Tool behaviour"_qs,
        u"- SQL Vellamont: read only unless the user asks for a change. Scripts for many databases must work "
        u"unchanged on every database in CONTEXT. With SQL Vellamont's actions: list_databases and read_script read "
        u"what CONTEXT does not show, set_options changes how the script runs, write_script keeps a script the user "
        u"asked for as a file and makes it the list's script, run_script runs the list's script on every database "
        u"after the user's Yes, and read_results reads the last run's messages and rows. Read what a run printed "
        u"before saying how it went."_qs,
    }.join(u'\n');
    return text;
}

AssistantContext AssistantPrompt::scrub(const AssistantContext& context)
{
    // The values are matched to the members by position and are all strings, so they must follow
    // the declaration order of AssistantContext; a swapped pair would still compile and put text
    // under the wrong label.
    return AssistantContext{
        SecretScrubber::scrub(context.tool),
        scrubbedOrEmpty(context.platform),
        scrubbedOrEmpty(context.dialect),
        scrubbedOrEmpty(context.signedInAs),
        scrubbedOrEmpty(context.server),
        scrubbedOrEmpty(context.database),
        scrubbedOrEmpty(context.target),
        scrubbedOrEmpty(context.selection),
        scrubbedOrEmpty(context.objects),
        scrubbedOrEmpty(context.differences),
        scrubbedOrEmpty(context.statistics),
        scrubbedOrEmpty(context.rules),
        scrubbedOrEmpty(context.output),
    };
}

void AssistantPrompt::line(QString& builder, QStringView label, const QString& value)
{
    if (isBlank(value))
        return;
    builder += label.toString() + u": "_qs + value.trimmed() + u'\n';
}

QString AssistantPrompt::fit(const QString& text, qsizetype room)
{
    if (text.size() <= room)
        return text;
    // A room too small for the marker holds nothing that would still tell the model the text was cut.
    if (room < trimMarker.size())
        return QString();
    // The 1 is the line feed before the marker. With a room of 200 and the marker's 135
    // characters, cut is 64: text up to a line feed at 64, the line feed and the marker make
    // exactly 200. The floor of 0 matters when the room is just the marker's size, since
    // lastIndexOf counts a negative start from the end of the text and could find a line feed far
    // beyond the room.
    const qsizetype cut = std::max<qsizetype>(0, room - trimMarker.size() - 1);
    const qsizetype lineFeed = text.lastIndexOf(u'\n', std::min(text.size() - 1, cut));
    // A line feed at 0 has no text before it, so the marker then stands alone, as it does when no
    // line feed is found.
    if (lineFeed > 0)
        return text.left(lineFeed) + u'\n' + trimMarker.toString();
    return trimMarker.toString();
}

QString AssistantPrompt::contextBlock(const AssistantContext& context, const QString& task)
{
    // Scrubbing comes before measuring and cutting, so the scrubber sees each value whole and the
    // sizes below are those of the scrubbed text.
    const AssistantContext scrubbed = scrub(context);
    const QString top = head(scrubbed);
    const QString tail = u"Task: "_qs + SecretScrubber::scrub(task).trimmed() + u"\nEND CONTEXT"_qs;
    const QList<Section> sections = sectionsOf(scrubbed);

    // The head and the task line are taken whole, and the sections share the rest. This can be
    // negative, in which case each section fails the room test below.
    const qsizetype available = budget - top.size() - tail.size();
    QString body;
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const Section& section = sections[i];
        // Holds back room for the sections still to come, at most sectionReserveCap for each. With
        // 30000 available, a huge Objects section and an Output value of 500, the reserve is 6 +
        // 500 + 3 = 509.
        qsizetype reserve = 0;
        for (qsizetype later = i + 1; later < sections.size(); ++later)
            reserve += std::min(sections[later].whole(), sectionReserveCap);
        // The 3 covers the same separators as Section::whole(), and the two must agree. In the
        // example above Objects gets 30000 - 509 - 7 - 3 = 29481, and even if it fills that,
        // Output still has its 500. Because the real size of body is subtracted, room that a short
        // section leaves unused passes to the later ones.
        const qsizetype room = available - body.size() - reserve - section.label.size() - 3;
        QString value = section.value;
        if (value.size() > room) {
            // The threshold equals the marker's length, so fit() is called with room for at least
            // the marker and does not return an empty value here. Skipping one section leaves body
            // as it is, and a shorter one after it may still go in.
            if (room <= skipThreshold)
                continue;
            value = fit(value, room);
        }
        body += section.label.toString() + u":\n"_qs + value + u'\n';
    }
    QString block = top + body + tail;
    // Done last because it can only shorten the block, so the sizes worked out above still hold as
    // upper limits.
    block.replace(u"\r\n"_qs, u"\n"_qs);
    return block;
}

} // namespace quarlend::assistant
