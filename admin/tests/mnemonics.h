// The "&" letters that one window offers at once: each must be used once,
// and a label's letter must lead to its buddy.
#pragma once

#include <QAbstractButton>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMap>
#include <QStringList>
#include <QWidget>
#include <vector>

namespace pelgrant_test {

// `roots` and what each shows of its own (a control hidden under a root
// does not count): the clashes, one line per letter, and the labels whose
// letter reaches nothing.
inline QStringList MnemonicFaults(const std::vector<QWidget*>& roots) {
    QMap<int, QStringList> byKey;
    QStringList faults;
    const auto take = [&](QWidget* w, const QString& text) {
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (key.isEmpty()) return;
        byKey[key[0].toCombined()].append(text);
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->buddy())
            faults.append(QStringLiteral("no buddy: ") + text);
    };
    for (QWidget* root : roots) {
        if (!root) continue;
        QList<QWidget*> all = root->findChildren<QWidget*>();
        all.prepend(root);
        for (QWidget* w : all) {
            if (w != root && !w->isVisibleTo(root)) continue;
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                take(w, b->text());
            else if (auto* l = qobject_cast<QLabel*>(w))
                take(w, l->text());
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                take(w, g->title());
        }
    }
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it)
        if (it.value().size() > 1)
            faults.append(QKeySequence(it.key()).toString() + QStringLiteral(": ") +
                          it.value().join(QStringLiteral(" | ")));
    return faults;
}

// The controls that `root` shows with a text of their own but no letter:
// buttons and check boxes, and labels that name a control (those with a
// buddy, or whose text ends in ":" as a field's label does).
inline QStringList UnletteredControls(QWidget* root) {
    QStringList faults;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root)) continue;
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w);
                 l && (l->buddy() || l->text().endsWith(QLatin1Char(':'))))
            text = l->text();
        if (!text.isEmpty() && QKeySequence::mnemonic(text).isEmpty())
            faults.append(QStringLiteral("no letter: ") + text);
    }
    return faults;
}

}  // namespace pelgrant_test
