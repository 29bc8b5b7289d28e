// libFuzzer target: the project file parser over any bytes, as the file's text. A project that reads is
// written again and must read back as the same project, as saving relies on; any other input fails with a
// VellamontProjectException and nothing else. The text also serves as a server name: it names the same
// database as its upper-case, lower-case and case-folded forms exactly when QString::compare ignoring case
// says so, which is what a duplicate in a list means.

#include "vellamont/vellamont_project.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using quarlend::sql::SqlTarget;
using quarlend::vellamont::VellamontProject;
using quarlend::vellamont::VellamontProjectException;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// In a folder that does not exist, so only an absolute script path can name a file that is there.
const QString projectPath = QStringLiteral("/nonexistent-fuzz-folder/p.vellamont.json");

std::optional<VellamontProject> parse(const QString& text)
{
    try {
        return VellamontProject::parse(text, projectPath);
    } catch (const VellamontProjectException& e) {
        check(e.message().startsWith(projectPath));
        return std::nullopt;
    }
}

void checkSameAsCompare(const QString& server)
{
    const SqlTarget a{.server = server, .database = QStringLiteral("d")};
    for (const QString& other : {server.toUpper(), server.toLower(), server.toCaseFolded()}) {
        const SqlTarget b{.server = other, .database = QStringLiteral("D")};
        const bool equal = server.trimmed().compare(other.trimmed(), Qt::CaseInsensitive) == 0;
        check(VellamontProject::same(a, b) == equal);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    checkSameAsCompare(text);
    const std::optional<VellamontProject> project = parse(text);
    if (!project)
        return 0;
    const QString written = VellamontProject::toJson(projectPath, project->list, project->script, project->options);
    const std::optional<VellamontProject> again = parse(written);
    check(again.has_value());
    check(again->list.name == project->list.name);
    check(again->list.databases == project->list.databases);
    check(again->script == project->script);
    check(again->options == project->options);
    return 0;
}
