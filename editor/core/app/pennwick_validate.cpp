// The editor's validator: pennwick-validate -h COPY -o RESULTS checks COPY
// with tidy, writes the findings to RESULTS and hands RESULTS to the
// running editor, which lists them; with no editor running RESULTS stays.
#include "editor/core/core/startup.h"
#include "editor/core/core/validator.h"

#include "platform/ui/instance.h"
#include "platform/ui/session.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSaveFile>

#include <cstdio>

using namespace pennwick;

int main(int argc, char** argv) {
    // The editor's channel is named after its display, so this program
    // opens the same one.
    talvern::ui::prepareDisplay();
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 4 || args[0] != QLatin1String("-h") || args[2] != QLatin1String("-o")) {
        std::fputs("usage: pennwick-validate -h COPY -o RESULTS\n", stderr);
        return 2;
    }
    QProcess tidy;
    tidy.start(QStringLiteral("tidy"), {QStringLiteral("-q"), QStringLiteral("-e"), args[1]});
    if (!tidy.waitForFinished(120000)) {
        std::fprintf(stderr, "tidy did not run: %s\n", tidy.errorString().toLocal8Bit().constData());
        return 1;
    }
    QSaveFile out(args[3]);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(ValidatorResultsFromTidy(QString::fromUtf8(tidy.readAllStandardError())).toUtf8()) < 0 ||
        !out.commit()) {
        std::fprintf(stderr, "Cannot write %s\n", args[3].toLocal8Bit().constData());
        return 1;
    }
    talvern::ui::SingleInstance channel(ChannelName());
    if (channel.start() != talvern::ui::SingleInstance::Role::second) return 0;
    return channel.send(kHandOverValidatorResults, args[3]) ? 0 : 1;
}
