#include "remote/waitrun.h"

#include "platform/child_reaper.h"
#include "platform/log.h"
#include "remote/client_process.h"

#include <QFileInfo>
#include <QProcess>

namespace {

constexpr int kStartWaitMs = 15000;

bool IsRegularFile(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

bool IsQuote(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

} // namespace

namespace waitrun {

SplitCommand Split(const QString& command) {
    SplitCommand out;
    const QStringList parts = command.split(QLatin1Char(' '));
    out.program = parts.value(0);
    out.found = IsRegularFile(out.program);

    bool inQuote = false;
    bool justOpened = false;
    QString gathered;
    for (int index = 1; index < parts.size(); ++index) {
        QString part = parts[index];
        if (index == 1 && part.toLower() == QLatin1String("--retversion")) {
            out.arguments.append(part);
            break;
        }
        if (!part.isEmpty() && out.found) {
            const QChar first = part.front();
            const QChar last = part.back();
            if (IsQuote(first) && !inQuote) {
                inQuote = true;
                part.remove(0, 1);
                gathered.clear();
                justOpened = true;
            }
            if (IsQuote(last) && (!justOpened || !part.isEmpty())) {
                inQuote = false;
                part.chop(1);
                if (!gathered.isEmpty()) {
                    gathered += part;
                    out.arguments.append(gathered);
                    justOpened = false;
                    continue;
                }
            }
            justOpened = false;
            if (!inQuote) out.arguments.append(part);
        } else if (!part.isEmpty()) {
            out.program += QLatin1Char(' ') + part;
            out.found = IsRegularFile(out.program);
        } else if (!out.found) {
            out.program += QLatin1Char(' ');
        }
        if (inQuote) gathered += part + QLatin1Char(' ');
    }
    out.program.replace(QLatin1String("/./"), QLatin1String("/"));
    // The replacement may make a path name a file that the split did not find.
    out.found = IsRegularFile(out.program);
    return out;
}

} // namespace waitrun

namespace {

// The program, arguments and working folder that a command text starts.
struct Prepared {
    QString program;
    QStringList arguments;
    QString folder;
};

Prepared Prepare(const QString& command) {
    const waitrun::SplitCommand split = waitrun::Split(command);
    Prepared out{split.program, split.arguments, QString()};
    if (split.found) {
        // Absolute, since the program starts in its own folder: a relative path would be
        // looked for beneath it.
        const QFileInfo info(split.program);
        out.program = info.absoluteFilePath();
        out.folder = info.absolutePath();
    }

    LOG_F(1, "Comando - %s", split.program.toLocal8Bit().constData());
    for (int i = 0; i < split.arguments.size(); ++i) {
        LOG_F(1, "Arg %d - %s (length - %d)", i, split.arguments[i].toLocal8Bit().constData(),
              int(split.arguments[i].size()));
    }

    if (!split.found && out.arguments.isEmpty()) {
        // No file and no arguments: the whole text is one command that Qt splits itself.
        out.arguments = QProcess::splitCommand(split.program);
        out.program = out.arguments.isEmpty() ? QString() : out.arguments.takeFirst();
    }
    return out;
}

} // namespace

int YBWinExec(const QString& command, ClientProcess* process, int /*reserved*/, char detached) {
    const Prepared start = Prepare(command);
    if (!start.folder.isEmpty()) process->SetWorkingDirectory(start.folder);
    if (detached != 0) {
        // Left to itself, but never on our channels: standard output is the DAP stream.
        QProcess loose;
        loose.setProgram(start.program);
        loose.setArguments(start.arguments);
        loose.setWorkingDirectory(process->WorkingDirectory());
        loose.setStandardInputFile(QProcess::nullDevice());
        loose.setStandardOutputFile(QProcess::nullDevice());
        loose.setStandardErrorFile(QProcess::nullDevice());
        // Qt reaps the copy that starts the program itself, before this returns; the program,
        // handed to the adapter when that copy ends, is the reaper's.
        const platform::SpawnHold hold;
        return loose.startDetached() ? 0 : -1;
    }
    if (process->Start(start.program, start.arguments, kStartWaitMs)) return 0;
    LOG_F(ERROR, "%s", process->FailureText().toUtf8().constData());
    return -1;
}

int YBWinExec(const QString& command, int reserved, char detached) {
    ClientProcess process;
    return YBWinExec(command, &process, reserved, detached);
}
