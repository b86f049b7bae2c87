/*
 * Shows a file's name, folder, size, time, owner and rights in a small modeless dialog. The values
 * are read once while the dialog is built, so later changes to the file do not appear in an open
 * one.
 */
#include "editor/core/ui/file_properties.h"

#include "editor/core/core/files.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>

namespace pennwick {

namespace {

QString rights(QFile::Permissions p) {
    const QFile::Permission bits[] = {QFile::ReadOwner, QFile::WriteOwner, QFile::ExeOwner,
                                      QFile::ReadGroup, QFile::WriteGroup, QFile::ExeGroup,
                                      QFile::ReadOther, QFile::WriteOther, QFile::ExeOther};
    QString out;
    // Walks owner, group and others, three bits each, with i % 3 picking the letter. Mode 0644
    // gives "rw-r--r--".
    for (int i = 0; i < 9; ++i) out += (p & bits[i]) ? QLatin1Char("rwx"[i % 3]) : QLatin1Char('-');
    return out;
}

}  // namespace

FilePropertiesDialog::FilePropertiesDialog(const QString& path, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlgFileProperties"));
    const QFileInfo fi(path);
    setWindowTitle(fi.fileName() + QStringLiteral(" Properties"));
    auto* form = new QFormLayout(this);
    // The caption serves twice: bare as the accessible name and with a colon as the visible label.
    // The value can be selected for copying.
    auto row = [&](const QString& caption, const QString& value, const char* name) {
        auto* l = new QLabel(value);
        l->setObjectName(QString::fromUtf8(name));
        l->setAccessibleName(caption);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(caption + QLatin1Char(':'), l);
    };
    row(QStringLiteral("Name"), fi.fileName(), "lblName");
    row(QStringLiteral("Folder"), fi.absolutePath(), "lblFolder");
    row(QStringLiteral("Size"), QLocale().toString(fi.size()) + QStringLiteral(" bytes"), "lblSize");
    // The time is converted to UTC before it is handed to the formatter.
    row(QStringLiteral("Modified"), FileTimeToText(fi.lastModified().toUTC()), "lblModified");
    row(QStringLiteral("Owner"), fi.owner() + QLatin1Char(':') + fi.group(), "lblOwner");
    row(QStringLiteral("Rights"), rights(fi.permissions()), "lblRights");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    form->addRow(buttons);
}

void ShowFileProperties(const QString& path, QWidget* owner) {
    auto* dlg = new FilePropertiesDialog(path, owner);
    // Nobody keeps the pointer, so closing must free the dialog; an owner destroyed earlier takes
    // it along as its child.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->show();
}

}  // namespace pennwick
