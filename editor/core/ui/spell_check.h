// The spell check's window: the unknown word, what to change it to and the
// dictionary's suggestions.
#pragma once

#include "editor/core/core/spelling.h"

#include <QDialog>

class QLineEdit;
class QListView;

namespace pennwick {

class TfSpellCheck : public QDialog {
    Q_OBJECT
public:
    TfSpellCheck(const QString& word, const QStringList& suggestions, QWidget* parent = nullptr);
    // What the author chose; Cancel when the window was closed.
    SpellAnswer Answer() const { return answer_; }

private:
    void choose(SpellAnswer::Kind kind);

    QLineEdit* change_ = nullptr;
    QListView* suggestions_ = nullptr;
    SpellAnswer answer_{SpellAnswer::Cancel, {}};
};

// Asks through TfSpellCheck, run as every modal dialog of the editor.
SpellAnswer AskSpelling(QWidget* parent, const QString& word, const QStringList& suggestions);

}  // namespace pennwick
