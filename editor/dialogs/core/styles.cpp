/*
 * Reads, changes and saves the list of styles, and writes a style as CSS. LoadStyles cuts the file
 * into fixed records, Slot and SetSlot turn a record's slots into text and back through Convert,
 * and StyleToCSS builds its properties from those slots. PutStyle changes only the list in memory,
 * so SaveStyles has to follow it; DeleteStyle saves by itself.
 */
#include "editor/dialogs/core/styles.h"

#include "editor/core/core/html.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include <string>

namespace pennwick {

namespace {

// Converts between encodings with iconv; false when a character has no place
// in the target (nothing is transliterated or skipped).
bool Convert(const char* to, const char* from, const QByteArray& in, QByteArray& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Four bytes for each input byte are more than either direction used here needs, so a single
    // iconv call is enough. The extra four keep the buffer from being empty for empty input.
    out = QByteArray(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.constData());
    size_t left = static_cast<size_t>(in.size());
    char* dst = out.data();
    size_t room = static_cast<size_t>(out.size());
    const size_t rc = iconv(cd, &src, &left, &dst, &room);
    // Closed before the result is looked at, so that the failing path releases it too.
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return false;
    // iconv leaves in room the bytes it did not use: 3 ASCII letters get a buffer of 16, leave 13
    // and are cut to 3.
    out.truncate(out.size() - static_cast<qsizetype>(room));
    return true;
}

// write may take fewer bytes than asked, so it is called until all are out. An interrupted call is
// repeated; a result of 0 counts as failure, which keeps the loop from running forever.
bool WriteAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

// Slot 4, for instance, starts at byte 1024 with its length, and its text at 1025. The length is
// read as unsigned, or texts over 127 bytes would get a negative length. The record must have its
// full size.
QString StyleRecord::Slot(int slot) const {
    const int at = slot * kStyleSlotSize;
    const int length = static_cast<unsigned char>(bytes_[at]);
    const QByteArray raw = bytes_.mid(at + 1, length);
    QByteArray utf8;
    if (Convert("UTF-8", "WINDOWS-1252", raw, utf8)) return QString::fromUtf8(utf8);
    // The five bytes Windows-1252 leaves unassigned read as Latin-1.
    return QString::fromLatin1(raw);
}

bool StyleRecord::SetSlot(int slot, const QString& text) {
    QByteArray ansi;
    // Converted before the record is touched, which is what leaves the slot unchanged on failure.
    // The cut comes after it, when one byte is one character.
    if (!Convert("WINDOWS-1252", "UTF-8", text.toUtf8(), ansi)) return false;
    ansi.truncate(255);
    const int at = slot * kStyleSlotSize;
    // Clears the whole slot first, so that nothing of a longer old text stays behind the new one.
    // Both replacements put in as many bytes as they take out, so the record keeps its size.
    bytes_.replace(at, kStyleSlotSize, QByteArray(kStyleSlotSize, '\0'));
    bytes_[at] = static_cast<char>(ansi.size());
    bytes_.replace(at + 1, ansi.size(), ansi);
    return true;
}

QString StyleToCSS(int kind, const StyleRecord& r) {
    QStringList properties;
    auto put = [&](const char* name, const QString& value) {
        if (!value.isEmpty()) properties << QString::fromLatin1(name) + QStringLiteral(": ") + value;
    };
    // A unit is written only with a number: 12 and pt give "font-size: 12pt", while a unit alone
    // gives nothing.
    auto measure = [&](const char* name, int number, int unit) {
        if (!r.Slot(number).isEmpty()) put(name, r.Slot(number) + r.Slot(unit));
    };
    QString family = r.Slot(kFontFamily);
    // Inside the attribute's double quotes a family with a blank takes single ones.
    if (kind == 2 && family.contains(QLatin1Char(' ')))
        family = QLatin1Char('\'') + family + QLatin1Char('\'');
    measure("font-size", kFontSize, kFontSizeUnit);
    put("font-family", family);
    put("font-weight", r.Slot(kFontWeight));
    put("font-style", r.Slot(kFontStyle));
    measure("line-height", kLeading, kLeadingUnit);
    put("text-decoration", r.Slot(kTextDecoration));
    put("text-align", r.Slot(kTextAlign));
    measure("text-indent", kTextIndent, kTextIndentUnit);
    measure("margin-left", kLeftMargin, kLeftMarginUnit);
    measure("margin-right", kRightMargin, kRightMarginUnit);
    put("color", r.Slot(kTextColor));
    put("background", r.Slot(kBackground));
    QString list = properties.join(QStringLiteral("; "));
    // In the attribute forms a double quote would end the attribute.
    if (kind == 1 || kind == 2) list.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    switch (kind) {
        // The block, like the SPAN below, is left open; StyleEndText with the same kind closes it.
        case 0:
            return ApplyTagCase(QStringLiteral("<STYLE TYPE=")) +
                   QStringLiteral("\"text/css\">\r\n<!--\r\n\t{ ") + list + QStringLiteral(" }");
        case 1:
            return ApplyTagCase(QStringLiteral("<SPAN STYLE=\"")) + list + QStringLiteral("\">");
        case 2:
            return ApplyTagCase(QStringLiteral("STYLE=\"")) + list + QLatin1Char('"');
        default:
            return QLatin1Char('{') + list + QStringLiteral(" }");
    }
}

QString StyleEndText(int kind) {
    if (kind == 0)
        return QStringLiteral("\r\n-->\r\n") + ApplyTagCase(QStringLiteral("</STYLE>")) +
               QStringLiteral("\r\n");
    if (kind == 1)
        return QStringLiteral("\r\n") + ApplyTagCase(QStringLiteral("</SPAN>")) + QStringLiteral("\r\n");
    return {};
}

QString StyleList::DefaultFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Pennwick/styles.dat");
}

// A file that exists but cannot be opened gives true with the error set, so a caller has to look
// at both.
bool StyleList::LoadStyles(QString* error) {
    records_.clear();
    QFile f(file_);
    if (!f.exists()) return false;
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString();
        return true;
    }
    while (!f.atEnd()) {
        const QByteArray record = f.read(kStyleRecordSize);
        if (record.size() != kStyleRecordSize) {
            if (error) *error = QStringLiteral("The style data file ends inside a record.");
            break;
        }
        records_ << StyleRecord(record);
    }
    return true;
}

bool StyleList::SaveStyles(bool* backupFailed) {
    if (backupFailed) *backupFailed = false;
    const QFileInfo info(file_);
    QDir().mkpath(info.absolutePath());
    if (info.exists()) {
        const QString bak = file_ + QStringLiteral(".bak");
        // QFile::copy does not overwrite, so the previous backup has to go first.
        QFile::remove(bak);
        if (!QFile::copy(file_, bak) && backupFailed) *backupFailed = true;
    }
    // The new file is made in the same folder because rename can replace a file only within one
    // file system. mkstemp writes the final name into this buffer.
    std::string temp = QFile::encodeName(file_ + QStringLiteral(".XXXXXX")).toStdString();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    // The new file takes the old one's rights.
    struct stat old {};
    if (::stat(QFile::encodeName(file_).constData(), &old) == 0) {
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    } else {
        // The mask can be read only by setting it, so it is put back at once. mkstemp makes files
        // for the owner alone; with a mask of 022 a first save gets 0644 instead.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ok = ::fchmod(fd, 0666 & ~mask) == 0;
    }
    for (const StyleRecord& r : records_) ok = ok && WriteAll(fd, r.Bytes());
    // The data must be on disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close stands on the left so that it runs even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), QFile::encodeName(file_).constData()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

QStringList StyleList::StyleNames() const {
    QStringList names;
    for (const StyleRecord& r : records_) names << r.Name();
    return names;
}

void StyleList::PutStyle(const StyleRecord& record) {
    const QString name = record.Name();
    records_.removeIf([&](const StyleRecord& r) { return r.Name().compare(name, Qt::CaseInsensitive) == 0; });
    records_ << record;
}

// Also false when the style was removed from the list but the file could not be written.
bool StyleList::DeleteStyle(const QString& name) {
    const qsizetype removed = records_.removeIf(
        [&](const StyleRecord& r) { return r.Name().compare(name, Qt::CaseInsensitive) == 0; });
    return removed > 0 && SaveStyles();
}

// The record is left untouched when no style has the name.
bool StyleList::GetStyle(const QString& name, StyleRecord& record) const {
    for (const StyleRecord& r : records_)
        if (r.Name().compare(name, Qt::CaseInsensitive) == 0) {
            record = r;
            return true;
        }
    return false;
}

StyleList& SavedStyles() {
    static StyleList list;
    return list;
}

}  // namespace pennwick
