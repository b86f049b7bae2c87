// The building blocks of the tag dialogs' fields, shared by the files that
// define dialogs.
#pragma once

#include "editor/core/core/html.h"

#include <QString>
#include <QStringList>

#include <initializer_list>

namespace pennwick {

// list: a drop-down list; listbox: a list that shows its entries.
enum class FieldKind { edit, number, memo, combo, list, listbox, check, color, radio, grid, file };

struct DialogField {
    QString name;  // the control's name: "txtSource"
    FieldKind kind = FieldKind::edit;
    QString label;
    QString value;      // check boxes and radio buttons: "1" or "0"
    QStringList items;  // combo, list and grid entries
    int maxLength = 0;  // 0: no limit
    QString keys;       // the characters a number field takes besides digits
    QString digits = QStringLiteral("0-9");
    // A number field with an up-down control: its range and step.
    int low = 0, high = 0, step = 1;
    QString group;  // radio buttons of one group share it
    bool visible = true;
    bool enabled = true;
    // A combo that keeps what was typed in it: its history's name.
    QString history;
    // Lines of a note shown under the field, one label each.
    QStringList notes;
};

namespace fields {

inline QString Up(const QString& s) { return s.toUpper(); }
inline QString Cased(const char* text) { return ApplyTagCase(QString::fromUtf8(text)); }
inline QString FileName(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

inline QStringList Items(std::initializer_list<const char*> list, bool recase) {
    QStringList out;
    for (const char* s : list) out << (recase ? Cased(s) : QString::fromUtf8(s));
    return out;
}

inline DialogField Make(const char* name, FieldKind kind, const char* label) {
    DialogField f;
    f.name = QString::fromLatin1(name);
    f.kind = kind;
    f.label = QString::fromUtf8(label);
    return f;
}
inline DialogField Edit(const char* name, const char* label, const char* value = "", int maxLength = 0) {
    DialogField f = Make(name, FieldKind::edit, label);
    f.value = QString::fromUtf8(value);
    f.maxLength = maxLength;
    return f;
}
inline DialogField Number(const char* name, const char* label, const char* value = "", int maxLength = 0,
                          const char* keys = "") {
    DialogField f = Edit(name, label, value, maxLength);
    f.kind = FieldKind::number;
    f.keys = QString::fromLatin1(keys);
    return f;
}
inline DialogField Stepped(DialogField f, int low, int high, int step = 1) {
    f.low = low, f.high = high, f.step = step;
    return f;
}
inline DialogField Combo(const char* name, const char* label, const QStringList& items,
                         FieldKind kind = FieldKind::combo) {
    DialogField f = Make(name, kind, label);
    f.items = items;
    return f;
}
inline DialogField Check(const char* name, const char* label, bool on = false) {
    DialogField f = Make(name, FieldKind::check, label);
    f.value = on ? QStringLiteral("1") : QStringLiteral("0");
    return f;
}
inline DialogField Color(const char* name, const char* label) { return Make(name, FieldKind::color, label); }
inline DialogField Memo(const char* name, const char* label, int maxLength = 0) {
    DialogField f = Make(name, FieldKind::memo, label);
    f.maxLength = maxLength;
    return f;
}
inline DialogField File(const char* name, const char* label) { return Make(name, FieldKind::file, label); }
inline DialogField Radio(const char* name, const char* label, const char* group, bool on) {
    DialogField f = Check(name, label, on);
    f.kind = FieldKind::radio;
    f.group = QString::fromLatin1(group);
    return f;
}
inline QStringList AlignItems() { return Items({"Left", "Center", "Right"}, true); }
inline QStringList VAlignItems() { return Items({"Top", "Middle", "Bottom", "Baseline"}, true); }
inline QString Flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace fields

}  // namespace pennwick
