/*
 * Lists a folder's images, names and writes their preview files, and records in an INI file which
 * preview belongs to which image. The index holds no entries in memory: a read parses the file and
 * a save rewrites it whole. MakePreviewName only picks a free name and MakePreviewFile only writes
 * the picture, so the caller has to store the pairing with SavePreviewEntry.
 */
#include "editor/core/core/thumbnails.h"

#include "editor/core/core/files.h"

#include "platform/ini/ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace pennwick {

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// The index's names compare without ASCII case, but paths here keep it: an
// upper-case letter is written as "^" and the letter, a "^" as "^^".
std::string keyOf(const QString& path) {
    // "/Pics/a^b" becomes "/^Pics/a^^b".
    QString out;
    for (const QChar c : path) {
        if (c == u'^' || (c >= u'A' && c <= u'Z')) out += u'^';
        out += c;
    }
    return out.toStdString();
}

std::string sectionOf(const QString& imagePath) { return keyOf(QFileInfo(imagePath).absolutePath() + u'/'); }

}  // namespace

QStringList ThumbnailImages(const QString& folder) {
    QStringList images = ListFilesByMasks(folder, s("*.JPG|*.GIF|*.PCX|*.BMP|*.PNG|*.TIF|*.WMF|*.ICO"))
                             .value_or(QStringList());
    // QString order goes by character code, so "B.png" comes before "a.png".
    std::sort(images.begin(), images.end());
    return images;
}

int ThumbnailRows(int imageCount) {
    // 25 images give 10 rows; 27 give round(10.8) = 11, and so 12.
    const int rows = int(std::lround(imageCount * 0.4));
    return rows > 10 ? rows + 1 : 10;
}

QString MakePreviewName(const QString& previewsFolder, const QString& imageName) {
    const QString folder = previewsFolder.endsWith(u'/') ? previewsFolder : previewsFolder + u'/';
    const QString first = folder + QFileInfo(imageName).completeBaseName() + s(".THB");
    if (!QFileInfo::exists(first)) return first;
    // cat.jpg and cat.png both ask for cat.THB; once that file exists, the second image gets
    // Thm0.THB.
    for (int n = 0;; ++n) {
        const QString next = folder + s("Thm%1.THB").arg(n);
        if (!QFileInfo::exists(next)) return next;
    }
}

QString ThumbnailIndex::ReadPreviewEntry(const QString& imagePath) const {
    talvern::Profile p;
    if (!talvern::ini::readFile(QFile::encodeName(file_).toStdString(), p)) return QString();
    // The section is the absolute folder, but the key is the path as the caller spelled it, so
    // reading needs the same spelling as saving.
    const std::string* v = p.get(sectionOf(imagePath), keyOf(imagePath));
    return v ? QString::fromStdString(*v) : QString();
}

bool ThumbnailIndex::SavePreviewEntry(const QString& imagePath, const QString& previewPath) {
    // Loaded first because the commit replaces the whole file, the other images' entries included.
    talvern::Profile p;
    talvern::ini::readFile(QFile::encodeName(file_).toStdString(), p);
    p.set(sectionOf(imagePath), keyOf(imagePath), previewPath.toStdString());
    QDir().mkpath(QFileInfo(file_).absolutePath());
    QSaveFile out(file_);
    if (!out.open(QIODevice::WriteOnly)) return false;
    const std::string text = p.text();
    out.write(text.data(), qint64(text.size()));
    return out.commit();
}

void ThumbnailIndex::DeleteOldPreview(const QString& imagePath) {
    const QString preview = ReadPreviewEntry(imagePath);
    if (preview.isEmpty()) return;
    QFile::remove(preview);
    // An empty value is no entry; the profile keeps no way to drop one key.
    SavePreviewEntry(imagePath, QString());
}

bool MakePreviewFile(const QString& image, const QString& preview) {
    QImageReader reader(image);
    reader.setAutoTransform(true);
    // Large pictures are decoded at about the preview's size when the format allows.
    const QSize full = reader.size();
    // A 4000 x 3000 picture is decoded at 148 x 111, which leaves the smooth scaling below about
    // twice the pixels each way.
    if (full.isValid())
        reader.setScaledSize(full.scaled(kThumbWidth * 2, kThumbHeight * 2, Qt::KeepAspectRatio));
    QImage picture = reader.read();
    if (picture.isNull()) return false;
    picture = picture.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QDir().mkpath(QFileInfo(preview).absolutePath());
    // The format is named because the suffix ".THB" tells Qt none.
    return picture.save(preview, "PNG");
}

}  // namespace pennwick
