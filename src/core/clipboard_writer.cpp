#include "core/clipboard_writer.h"

#include <QProcess>
#include <QStandardPaths>

#include <optional>

namespace quarlend::core {

using platform::InvalidOperationError;
using platform::IoError;

const QList<ClipboardTool>& ClipboardWriter::tools()
{
    static const QList<ClipboardTool> table{
        {QStringLiteral("wl-copy"), QString()},
        {QStringLiteral("xclip"), QStringLiteral("-selection clipboard")},
        {QStringLiteral("xsel"), QStringLiteral("--clipboard --input")},
    };
    return table;
}

void ClipboardWriter::setText(const QString& text)
{
    setTextWithFirst(tools(), text);
}

void ClipboardWriter::setTextWithFirst(const QList<ClipboardTool>& tools, const QString& text)
{
    std::optional<QString> lastMessage;
    for (const ClipboardTool& tool : tools) {
        try {
            runTool(tool.program, tool.arguments, text);
            return;
        } catch (const ClipboardToolNotStartedError&) {
            // Not installed or not executable: the remembered message stays as it is.
        } catch (const InvalidOperationError& failure) {
            lastMessage = failure.message();
        } catch (const IoError& failure) {
            lastMessage = failure.message();
        }
    }
    if (lastMessage)
        throw InvalidOperationError(QStringLiteral("No clipboard tool worked. The last said: ") + *lastMessage);
    throw InvalidOperationError(
        QStringLiteral("No clipboard tool found. Install wl-clipboard (Wayland) or xclip (X11)."));
}

void ClipboardWriter::runTool(const QString& program, const QString& arguments, const QString& text)
{
    // Looked up here, so that "not installed / not executable" can be told from a start that failed.
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        throw ClipboardToolNotStartedError(
            program + QStringLiteral(" is not on the executable search path, or is not executable."));

    QProcess process; // released on every path when it goes out of scope
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(executable, QProcess::splitCommand(arguments));
    if (!process.waitForStarted(-1))
        throw InvalidOperationError(QStringLiteral("Could not start ") + program + QStringLiteral("."));

    const QByteArray bytes = text.toUtf8(); // no byte-order mark; a null text is written as empty
    if (!bytes.isEmpty())
        process.write(bytes);
    process.closeWriteChannel(); // after the buffered text has been written
    process.waitForFinished(-1);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
        throw InvalidOperationError(program + QStringLiteral(" could not be waited for."));
    }

    // The exit code decides first: a program that fails without reading its input (wl-copy without a
    // Wayland display) is reported by its exit code, whether or not the text could still be written.
    const int exitCode = process.exitStatus() == QProcess::CrashExit ? 128 + process.exitCode()
                                                                       : process.exitCode();
    if (exitCode != 0)
        throw InvalidOperationError(program + QStringLiteral(" failed with exit code ")
                                    + QString::number(exitCode) + QStringLiteral("."));
    if (process.error() == QProcess::WriteError || process.bytesToWrite() > 0)
        throw IoError(program + QStringLiteral(" stopped reading its input before it had the whole text."));
}

} // namespace quarlend::core
