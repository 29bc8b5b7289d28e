/*
 * Turns one run message into the single-line text, the line label and the go-to-line command of
 * its row. The texts are worked out from the held message on each call, while the command is made
 * on first use and then kept as a child of this object.
 */
#include "app/viewmodels/message_view_model.h"

#include <QStringList>

namespace quarlend::app {

MessageViewModel::MessageViewModel(vellamont::RunMessage message, GoToLineAction goToLine, QObject* parent)
    : ViewModelBase(parent), message_(std::move(message)), goToLine_(std::move(goToLine))
{
}

MessageViewModel::~MessageViewModel() = default;

QString MessageViewModel::text() const
{
    const QString line = oneLine(message_.text);
    if (message_.isError && message_.number)
        return u'(' + QString::number(*message_.number) + QStringLiteral(") ") + line;
    return line;
}

QString MessageViewModel::lineText() const
{
    return message_.line ? QStringLiteral("Line ") + QString::number(*message_.line) : QString();
}

platform::Command* MessageViewModel::goToLineCommand()
{
    if (!goToLineCommand_)
        goToLineCommand_ = new platform::Command([this] { goToLine(); }, {}, this);
    return goToLineCommand_;
}

void MessageViewModel::goToLine()
{
    // The command has no enabling condition, so this check is what makes it do nothing for a
    // message without a line or without an action.
    if (message_.line && goToLine_)
        goToLine_(*message_.line);
}

QString MessageViewModel::oneLine(const QString& text)
{
    QString unified = text;
    // CR LF becomes LF first, so one split serves both: "One\r\n\r\n  two " gives "One two".
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList parts;
    for (QStringView part : QStringView(unified).split(u'\n')) {
        const QStringView trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed.toString());
    }
    return parts.join(u' ');
}

} // namespace quarlend::app
