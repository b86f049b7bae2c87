// The saved styles: "styles.dat" of fixed records, each 30 slots of a length
// byte and 255 bytes of Windows-1252 text, the program-wide list of them and
// the CSS text a style is written as.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace pennwick {

inline constexpr int kStyleSlots = 30;
inline constexpr int kStyleSlotSize = 256;
inline constexpr int kStyleRecordSize = kStyleSlots * kStyleSlotSize;

enum StyleSlot {
    kStyleName = 0,
    kFontFamily,
    kFontWeight,
    kFontStyle,
    kFontSize,
    kFontSizeUnit,
    kLeading,
    kLeadingUnit,
    kTextColor,
    kTextDecoration,
    kTextAlign,
    kTextIndent,
    kTextIndentUnit,
    kLeftMargin,
    kLeftMarginUnit,
    kRightMargin,
    kRightMarginUnit,
    kBackground,
};

// One style record, its bytes kept as read so that it is written back the same.
class StyleRecord {
public:
    StyleRecord() : bytes_(kStyleRecordSize, '\0') {}
    explicit StyleRecord(const QByteArray& bytes) : bytes_(bytes) {}
    const QByteArray& Bytes() const { return bytes_; }
    QString Slot(int slot) const;
    // False, and the slot unchanged, when the text holds a character that
    // Windows-1252 lacks; a longer text is cut to 255 characters.
    bool SetSlot(int slot, const QString& text);
    QString Name() const { return Slot(kStyleName); }

private:
    QByteArray bytes_;
};

// The CSS forms: 0 a STYLE block, 1 a SPAN, 2 a STYLE attribute, 3 a rule body.
QString StyleToCSS(int kind, const StyleRecord& record);
QString StyleEndText(int kind);

class StyleList {
public:
    // Where the list is kept: $XDG_DATA_HOME/Pennwick/styles.dat.
    static QString DefaultFile();
    explicit StyleList(QString file = DefaultFile()) : file_(std::move(file)) {}
    const QString& File() const { return file_; }
    // Where the list is kept from now on; the list starts empty.
    void SetFile(const QString& file) {
        file_ = file;
        records_.clear();
    }

    // Empties the list and reads the file; false when it does not exist. A
    // record cut short sets `error` and keeps the records before it.
    bool LoadStyles(QString* error = nullptr);
    // Writes the whole list: the old file to ".bak" first, then the records to
    // a new file beside it that replaces the old one only once written whole,
    // so a failed write leaves the old file. `backupFailed` says that the copy
    // failed (the save goes on).
    bool SaveStyles(bool* backupFailed = nullptr);
    QStringList StyleNames() const;
    // Replaces a style of the same name (ignoring case) and puts it last.
    void PutStyle(const StyleRecord& record);
    // Removes the style and writes the file; false when there is none.
    bool DeleteStyle(const QString& name);
    bool GetStyle(const QString& name, StyleRecord& record) const;
    const QList<StyleRecord>& Records() const { return records_; }

private:
    QString file_;
    QList<StyleRecord> records_;
};

// The program's one list, read when the main window is made.
StyleList& SavedStyles();

inline const QString kStyleSaveError =
    QStringLiteral("An I/O error occurred while saving this style.  Operation cancelled.");
inline const QString kStyleBackupError = QStringLiteral("Unable to backup style data file.");
inline const QString kStyleCharsetWarning =
    QStringLiteral("This style holds characters that cannot be saved.");

}  // namespace pennwick
