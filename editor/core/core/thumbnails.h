// The thumbnail browser's cache: preview files of 74 x 56 pixels in the
// previews folder and an INI index that maps each image to its preview, so a
// folder seen before in a run shows at once.
#pragma once

#include <QString>
#include <QStringList>

namespace pennwick {

inline constexpr int kThumbWidth = 74, kThumbHeight = 56;
// The images of a folder as the browser lists them, by name.
QStringList ThumbnailImages(const QString& folder);
// The grid's rows: ten, or round(0.4 x count) + 1 when that is above ten.
int ThumbnailRows(int imageCount);
// IMAGE's name with ".THB" in the previews folder, or "Thm0.THB",
// "Thm1.THB" ... when that name is taken.
QString MakePreviewName(const QString& previewsFolder, const QString& imageName);

class ThumbnailIndex {
public:
    explicit ThumbnailIndex(const QString& dataFile) : file_(dataFile) {}
    // The preview of that image, empty without one.
    QString ReadPreviewEntry(const QString& imagePath) const;
    bool SavePreviewEntry(const QString& imagePath, const QString& previewPath);
    // Deletes the preview the entry names and removes the entry.
    void DeleteOldPreview(const QString& imagePath);

private:
    QString file_;
};

// Reads IMAGE, scales it into 74 x 56 keeping its shape and saves it as a
// PNG named PREVIEW; false when the image cannot be read or written.
bool MakePreviewFile(const QString& image, const QString& preview);

}  // namespace pennwick
