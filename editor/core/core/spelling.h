// The spell check without a window: the dictionaries, the words of a text
// that the dictionaries do not know, and the walk that checks only the text
// between tags. The dialog that asks the author sits above, behind a hook.
#pragma once

#include "editor/core/core/editor_base.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Hunspell;

namespace pennwick {

// A stretch is worth checking when it holds a letter of the Western code
// page (the ASCII letters, Latin-1's accented letters and the five letters
// that page puts at 138 to 159).
bool HasSpellLetter(const QString& text);

struct SpellDictionaries {
    QString affix, words;  // the main dictionary's .aff and .dic
    QString user;          // the author's word list, one word a line
};
// From `DictionaryMain` and `DictionaryUser`; a name whose dictionary is not
// there falls back to the default.
SpellDictionaries SpellDictionariesFromSettings();

struct SpellWord {
    int offset = 0;  // in the text, from 0
    QString word;
};

class SpellChecker {
public:
    explicit SpellChecker(const SpellDictionaries& dictionaries);
    ~SpellChecker();
    SpellChecker(const SpellChecker&) = delete;
    SpellChecker& operator=(const SpellChecker&) = delete;

    // False when the main dictionary could not be read.
    bool ok() const { return static_cast<bool>(hunspell_); }
    bool known(const QString& word) const;
    QStringList suggestions(const QString& word) const;
    // Known from now on, and kept in the user's word list.
    void addToUser(const QString& word);
    // The words of TEXT the dictionaries do not know, in order.
    QList<SpellWord> unknownWords(const QString& text) const;

private:
    std::string encode(const QString& word) const;
    QString decode(const std::string& word) const;

    std::unique_ptr<Hunspell> hunspell_;
    QString userFile_;
    bool utf8_ = true;
};

// What the author chose for an unknown word.
struct SpellAnswer {
    enum Kind { Ignore, IgnoreAll, Change, ChangeAll, Add, Cancel } kind = Ignore;
    QString replacement;  // for Change and ChangeAll
};
using SpellAsk = std::function<SpellAnswer(const QString& word, const QStringList& suggestions)>;

// One document's check: the ignored and changed words last for it.
class SpellSession {
public:
    SpellSession(SpellChecker& checker, SpellAsk ask) : checker_(checker), ask_(std::move(ask)) {}
    void clearWords() {
        ignored_.clear();
        changed_.clear();
    }
    // Checks the editor's selection (the whole text when there is none),
    // selecting each unknown word while asking. The caret ends after the
    // checked text. False when the author cancelled.
    bool checkSelection(EditorBase& editor);

private:
    SpellChecker& checker_;
    SpellAsk ask_;
    QSet<QString> ignored_;
    QHash<QString, QString> changed_;
};

// Checks only the stretches between a ">" and the next "<" that hold a
// letter, then puts the caret back. ESCAPE_HELD is asked before each
// stretch and ends the walk. False when the walk was cancelled or ended by
// Escape.
bool SpellCheckBetweenTags(EditorBase& editor, const std::function<bool()>& escapeHeld,
                           const std::function<bool(EditorBase&)>& checkSelection);

}  // namespace pennwick
