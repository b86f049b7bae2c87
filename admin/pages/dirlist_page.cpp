/*
 * Lets an administrator edit the directory listing settings of the server root: feature boxes,
 * text fields and ignore patterns. setUp() loads them into model_ and keeps a second copy in
 * read_. After that take() carries the controls into the model and show() carries the model back,
 * with states() graying what does not apply. User edits change only model_ and mark the page
 * modified; onOK() writes, passing read_ as the earlier state.
 */
#include "admin/pages/dirlist_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/pages/lists.h"
#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

DirListPage::DirListPage(AdminSheet& sheet)
    : AdminPage(sheet, QStringLiteral("Dir Listing"), QStringLiteral("Dir Listing.html")) {
    auto* grid = new QGridLayout(this);
    auto* features = new QGroupBox(QStringLiteral("Features"), this);
    auto* f = new QVBoxLayout(features);
    // The order here is the index order of model_.features, and states() relies on the first two
    // places, so a new box has to match the model's position.
    for (const char* text : {"&Enable directory listings", "E&xtended format", "&Icons are links",
                             "Descri&ption from HTML", "Show content &types", "Use HTML&3 tables"}) {
        auto* b = new QCheckBox(QString::fromLatin1(text), features);
        ui::nameControl(b, ui::controlName(QString::fromLatin1(text)));
        // clicked comes only from the user, so the setChecked() calls in show() do not run this
        // again. take() applies the model's dependencies, and show() then puts any box they
        // changed back on screen.
        connect(b, &QCheckBox::clicked, this, [this] {
            take();
            setModified();
            show();
        });
        features_.append(b);
        f->addWidget(b);
    }
    f->addStretch();
    // Puts each field at its model index in texts_, growing the list with nulls as needed: index 4
    // on a list of four appends one null, then replaces it. The two calls together must fill 0 to
    // 7 without a gap, because take() and show() dereference every entry.
    auto textGroup = [&](const QString& title, std::initializer_list<std::pair<const char*, int>> rows) {
        auto* box = new QGroupBox(title, this);
        auto* form = new QFormLayout(box);
        for (const auto& [label, index] : rows) {
            auto* e = new QLineEdit(box);
            ui::nameControl(e, ui::controlName(QString::fromLatin1(label)));
            form->addRow(QString::fromLatin1(label), e);
            connect(e, &QLineEdit::textEdited, this, [this] {
                take();
                setModified();
            });
            while (texts_.size() <= index) texts_.append(nullptr);
            texts_[index] = e;
        }
        return box;
    };
    // In the model's order: IndexDoc, HeadingName, ReadmeName, DescriptionName,
    // DefaultIcon, ParDirIcon, SubDirIcon, BlankIcon.
    QGroupBox* docs = textGroup(QStringLiteral("Special Documents"),
                                {{"Defa&ult:", 0}, {"&Header:", 1}, {"&Footer:", 2}, {"File De&sc.:", 3}});
    QGroupBox* icons =
        textGroup(QStringLiteral("Special Icons"),
                  {{"Unk&n. Type", 4}, {"Pa&rent Dir:", 5}, {"Su&b Dir.", 6}, {"Spa&cer:", 7}});

    auto* ignore = new QGroupBox(QStringLiteral("Ignore Patterns"), this);
    auto* ig = new QGridLayout(ignore);
    patterns_ = new NameList(ignore, QStringLiteral("Ignore Patterns"));
    pattern_ = new QLineEdit(ignore);
    ui::nameControl(pattern_, QStringLiteral("Pattern"));
    add_ = pageButton(ignore, QStringLiteral("Add"), QStringLiteral("&Add"));
    delete_ = pageButton(ignore, QStringLiteral("Delete"), QStringLiteral("&Delete"));
    ig->addWidget(patterns_, 0, 0, 1, 3);
    ig->addWidget(pattern_, 1, 0);
    ig->addWidget(add_, 1, 1);
    ig->addWidget(delete_, 1, 2);
    ig->setRowStretch(0, 1);

    grid->addWidget(features, 0, 0);
    grid->addWidget(docs, 0, 1);
    grid->addWidget(ignore, 1, 0);
    grid->addWidget(icons, 1, 1, Qt::AlignTop);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    connect(patterns_, &NameList::selectionChanged, this, [this] {
        // A copy of the selected entry, which is no edit of the field.
        if (!patterns_->selected().isEmpty()) pattern_->setText(patterns_->selected());
        states();
    });
    // textEdited is for typing alone, so copying a selected entry into the field does not clear
    // that selection. textChanged also follows setText() and clear(), which keeps the buttons
    // right in those cases.
    connect(pattern_, &QLineEdit::textEdited, this, &DirListPage::patternEdited);
    connect(pattern_, &QLineEdit::textChanged, this, [this] { states(); });
    connect(add_, &QPushButton::clicked, this, [this] {
        if (pattern_->text().isEmpty()) return;
        patterns_->add(pattern_->text());
        patterns_->clearSelection();
        pattern_->clear();
        take();
        setModified();
        states();
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        const QString chosen = patterns_->selected();
        if (chosen.isEmpty()) return;
        QStringList rest = patterns_->names();
        rest.removeAt(rest.indexOf(chosen));
        patterns_->setNames(rest);
        pattern_->clear();
        take();
        setModified();
        states();
    });
}

Task<> DirListPage::setUp() {
    model_ = co_await reading([root = serverRoot()] {
        DirListModel m;
        m.load(root);
        return m;
    });
    // The state as loaded, kept apart from the edits so that onOK() can hand both to the write.
    read_ = model_;
    QStringList names;
    for (const std::string& p : model_.patterns) names.append(QString::fromStdString(p));
    // The pattern list is filled here because show() refreshes only the boxes and text fields.
    patterns_->setNames(names);
    initialised_ = true;
    show();
}

// Keeps the selection in step with typing. With "core" as the sole entry, "cor" selects nothing,
// while "core" selects it, which turns Add off and Delete on.
void DirListPage::patternEdited(const QString& text) {
    patterns_->clearSelection();
    if (!text.isEmpty()) {
        // The first entry that begins with the text, chosen only when it is the text.
        for (const QString& name : patterns_->names()) {
            if (!name.startsWith(text, Qt::CaseInsensitive)) continue;
            if (name == text) {
                // Without the block, selectionChanged would set the field's text while the user
                // types, moving the cursor to the end.
                const QSignalBlocker block(patterns_);
                auto* view = static_cast<QListView*>(patterns_);
                const QModelIndex at =
                    view->model()->index(static_cast<int>(patterns_->names().indexOf(name)), 0);
                view->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
            }
            break;
        }
    }
    states();
}

// Reads disabled controls too, so grayed fields keep their text. Patterns are rebuilt from the
// list; text still waiting in the pattern field is not included.
void DirListPage::take() {
    for (qsizetype i = 0; i < features_.size(); ++i)
        model_.features[static_cast<std::size_t>(i)] = features_[i]->isChecked();
    for (qsizetype i = 0; i < texts_.size(); ++i)
        model_.texts[static_cast<std::size_t>(i)] = texts_[i]->text().toStdString();
    model_.patterns.clear();
    for (const QString& p : patterns_->names()) model_.patterns.push_back(p.toStdString());
    model_.applyDependencies();
}

void DirListPage::show() {
    model_.applyDependencies();
    for (qsizetype i = 0; i < features_.size(); ++i)
        features_[i]->setChecked(model_.features[static_cast<std::size_t>(i)]);
    // Only differing text is set, since setText() moves the cursor and drops the undo history.
    for (qsizetype i = 0; i < texts_.size(); ++i)
        if (texts_[i]->text().toStdString() != model_.texts[static_cast<std::size_t>(i)])
            texts_[i]->setText(QString::fromStdString(model_.texts[static_cast<std::size_t>(i)]));
    states();
}

void DirListPage::states() {
    const bool listing = features_[0]->isChecked();
    const bool fancy = features_[1]->isChecked();
    features_[1]->setEnabled(listing);
    // These follow the second box alone, whatever the first one says.
    for (qsizetype i = 2; i < features_.size(); ++i) features_[i]->setEnabled(fancy);
    // Header, Footer, File Desc. and every icon need the extended format; Default does not.
    for (qsizetype i = 1; i < texts_.size(); ++i) texts_[i]->setEnabled(fancy);
    // A selected entry blocks Add, so a pattern that typing has matched in the list cannot be
    // added again.
    add_->setEnabled(!pattern_->text().isEmpty() && patterns_->selected().isEmpty());
    delete_->setEnabled(!patterns_->selected().isEmpty());
}

Task<bool> DirListPage::onKillActive() {
    // Before loading finishes the controls are still blank, and taking them would overwrite the
    // model with nothing. Leaving the page is never refused.
    if (initialised_) take();
    co_return true;
}

Task<> DirListPage::onOK() {
    if (!initialised_) co_return;
    take();
    co_await writing(
        [root = serverRoot()](const DirListModel& m, const DirListModel& before) { m.write(root, before); },
        model_, read_);
    // Moved forward only once the write has been awaited, so the next OK compares against what was
    // last written.
    read_ = model_;
    // A pattern typed but never added is dropped here, not saved.
    pattern_->clear();
    written();
    states();
}

}  // namespace pelgrant
