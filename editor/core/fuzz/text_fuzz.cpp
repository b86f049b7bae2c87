// libFuzzer target for the routines that read texts from documents, the
// settings store and the command line: the input is split at NUL bytes
// into a text, a pattern and a replacement. Launcher command lines, script
// tree entries and typed addresses go through it too.
#include "editor/core/core/colors.h"
#include "editor/core/core/doc_tools.h"
#include "editor/core/core/entities.h"
#include "editor/core/core/preview_links.h"
#include "editor/core/core/script_reference.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/core/text.h"

#include "platform/process/command_line.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\0');
    const QString text = QString::fromUtf8(parts.value(0));
    const QString pattern = QString::fromUtf8(parts.value(1));
    const QString replacement = QString::fromUtf8(parts.value(2)).left(4);
    const qsizetype start = static_cast<qsizetype>(parts.value(3).size()) - 2;

    const qsizetype at = pennwick::StrSearchPos(text, pattern, start);
    if (at != 0) {
        const qsizetype from = start < 0 ? -start : start;
        if (at < from || at + pattern.size() - 1 > text.size()) std::abort();
    }
    QString copy = text;
    const int count = pennwick::ReplaceAllText(copy, pattern, replacement, start >= 0);
    if (count < 0 || (pattern.isEmpty() && copy != text)) std::abort();
    const QString removed = pennwick::RemoveTextNoCase(text, pattern);
    if (!pattern.isEmpty() && pennwick::StrSearchPos(removed, pattern, -1) != 0) std::abort();
    pennwick::CharPosFrom(text, pattern.isEmpty() ? QChar(u'a') : pattern[0], start);
    pennwick::CharLastPos(text, pattern.isEmpty() ? QChar(u'a') : pattern[0], start);
    pennwick::MaskMatches(pattern, text);
    const int color = pennwick::HexTextToColor(text);
    if (color < 0 || color > 0xFFFFFF) std::abort();
    pennwick::CustomColorValue(text);
    pennwick::ParseCommandLine(text.split(u' '));
    // A previewed page's links: only a web address leaves the viewer.
    if (pennwick::HotSpotActionOf(text) == pennwick::HotSpot::open &&
        !text.trimmed().startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        std::abort();
    const QString bare = pennwick::WithoutQueryAndFragment(text);
    if (bare.contains(u'?') || bare.contains(u'#') || !text.startsWith(bare)) std::abort();
    if (!pennwick::MappingLabel(text).startsWith(QLatin1String("Mapped to "))) std::abort();
    // After the conversion to entities no accented letter is left.
    QString converted = text;
    pennwick::ConvertExtendedCharsText(converted, true);
    for (const pennwick::CharEntity& e : pennwick::ExtendedCharacters())
        if (converted.contains(QChar(e.character))) std::abort();
    // A launcher's command line: each "%CURRENT%" becomes the document's
    // name inside its argument, never a new argument.
    const std::vector<std::string> split = talvern::process::SplitCommandLine(text.toUtf8().toStdString());
    if (pennwick::LauncherArguments(text, pattern).size() != qsizetype(split.size())) std::abort();
    for (const std::string& a : split)
        if (a.empty() && !text.contains(u'"')) std::abort();
    const auto [head, tail] = pennwick::SplitScriptEntry(text);
    if (head + tail != text) std::abort();
    const int seconds = pennwick::WebTimeout(text);
    if (seconds < 5 || seconds > 300) std::abort();
    pennwick::ValidWebAddress(text);
    return 0;
}
