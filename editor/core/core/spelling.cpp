/*
 * Finds the words that the Hunspell dictionaries do not know and replaces them in an editor as a
 * hook answers. Settings choose the dictionary files, SpellChecker loads them and splits text into
 * words, and SpellSession asks about the unknown ones and applies the answers.
 * SpellCheckBetweenTags selects one stretch between tags after another and lets a second hook
 * check it. The editor's caret and selection are the shared state: a step starts from where the
 * one before left them, so the order of calls matters. Without a loaded dictionary every word
 * counts as known and nothing is asked.
 */
#include "editor/core/core/spelling.h"

#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"

#include <hunspell.hxx>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace pennwick {

namespace {

bool IsSpellLetter(QChar c) {
    const char16_t u = c.unicode();
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) return true;
    // The Western code page's 138, 140, 154, 156 and 159.
    if (u == 0x160 || u == 0x152 || u == 0x161 || u == 0x153 || u == 0x178) return true;
    // 215 and 247 are the multiplication and division signs, which sit among the accented letters.
    return u >= 192 && u <= 255 && u != 215 && u != 247;
}

// Wider than IsSpellLetter: a Greek letter belongs to a word here, yet does not by itself make a
// stretch worth checking. Marks count so that a letter followed by a combining accent is not cut
// in two.
bool IsWordChar(QChar c) { return c.isLetter() || c.isMark(); }

const QString kDefaultMain = QStringLiteral("Pennwick.dct");
const QString kDefaultUser = QStringLiteral("user.dct");

// The folders a Hunspell dictionary is looked for in: the program's own,
// then the desktop's data folders (the user's, then the system's).
bool FindDictionary(const QString& name, SpellDictionaries& out) {
    QStringList folders{ProgramFolder()};
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << data + QStringLiteral("/hunspell");
    for (const QString& dir : folders) {
        const QString base = dir + QLatin1Char('/') + name;
        if (QFileInfo::exists(base + QStringLiteral(".aff")) &&
            QFileInfo::exists(base + QStringLiteral(".dic"))) {
            out.affix = base + QStringLiteral(".aff");
            out.words = base + QStringLiteral(".dic");
            return true;
        }
    }
    // OUT is left untouched here, so the caller can try another name with the same struct.
    return false;
}

QString DictionaryName(const QString& value) {
    // Only a name: a setting cannot point the check at files elsewhere.
    const QString name = QFileInfo(value).fileName();
    // The default has to be matched before the ending is cut, or it would be looked for as
    // "Pennwick". Other names just lose the ending: "french.dic" gives "french".
    if (name.compare(kDefaultMain, Qt::CaseInsensitive) == 0) return QStringLiteral("en_US");
    const QString lower = name.toLower();
    if (lower.endsWith(QLatin1String(".dct")) || lower.endsWith(QLatin1String(".dic")))
        return name.chopped(4);
    return name;
}

}  // namespace

bool HasSpellLetter(const QString& text) { return std::any_of(text.begin(), text.end(), IsSpellLetter); }

SpellDictionaries SpellDictionariesFromSettings() {
    SpellDictionaries d;
    const QString main =
        DictionaryName(RegGetString(kRootKey, QStringLiteral("DictionaryMain"), kDefaultMain));
    // When en_US is missing too, both paths stay empty and the checker is built without a
    // dictionary.
    if (main.isEmpty() || !FindDictionary(main, d)) FindDictionary(QStringLiteral("en_US"), d);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/pennwick/");
    const QString user =
        QFileInfo(RegGetString(kRootKey, QStringLiteral("DictionaryUser"), kDefaultUser)).fileName();
    // An empty name is tested first because the folder itself could pass as existing. The default
    // is taken even when its file is not there yet, as addToUser creates it.
    d.user = folder + (user.isEmpty() || !QFileInfo::exists(folder + user) ? kDefaultUser : user);
    return d;
}

SpellChecker::SpellChecker(const SpellDictionaries& d) : userFile_(d.user) {
    if (d.affix.isEmpty() || !QFileInfo::exists(d.words)) return;
    hunspell_ = std::make_unique<Hunspell>(QFile::encodeName(d.affix).constData(),
                                           QFile::encodeName(d.words).constData());
    utf8_ = hunspell_->get_dict_encoding() == "UTF-8";
    QFile file(userFile_);
    if (!file.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The word list is UTF-8 whatever the dictionary uses, so a word is decoded here and
        // encoded again for Hunspell. Trimming also drops the CR of a CR LF file.
        const QString word = QString::fromUtf8(line).trimmed();
        if (!word.isEmpty()) hunspell_->add(encode(word));
    }
}

// Defined here, where Hunspell is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
SpellChecker::~SpellChecker() = default;

std::string SpellChecker::encode(const QString& word) const {
    return (utf8_ ? word.toUtf8() : word.toLatin1()).toStdString();
}

QString SpellChecker::decode(const std::string& word) const {
    return utf8_ ? QString::fromStdString(word)
                 : QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size()));
}

bool SpellChecker::known(const QString& word) const { return !hunspell_ || hunspell_->spell(encode(word)); }

QStringList SpellChecker::suggestions(const QString& word) const {
    QStringList out;
    if (!hunspell_) return out;
    for (const std::string& s : hunspell_->suggest(encode(word))) out << decode(s);
    return out;
}

void SpellChecker::addToUser(const QString& word) {
    if (hunspell_) hunspell_->add(encode(word));
    // Opening for append creates a missing file but not a missing folder.
    QDir().mkpath(QFileInfo(userFile_).path());
    QFile file(userFile_);
    if (file.open(QIODevice::Append)) file.write(word.toUtf8() + '\n');
}

QList<SpellWord> SpellChecker::unknownWords(const QString& text) const {
    QList<SpellWord> out;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        if (!IsWordChar(text[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        // An apostrophe between letters belongs to the word ("don't").
        while (end < n && (IsWordChar(text[end]) ||
                           (text[end] == QLatin1Char('\'') && end + 1 < n && IsWordChar(text[end + 1]))))
            ++end;
        // A word run into digits ("h2o", "12px") is code, not prose.
        const bool withDigits = (i > 0 && text[i - 1].isDigit()) || (end < n && text[end].isDigit());
        // In "h2o" both "h" and "o" touch the digit, so neither is reported; in "12px" the digit
        // before "p" rules out "px".
        const QString word = text.mid(i, end - i);
        if (!withDigits && !known(word)) out.append({static_cast<int>(i), word});
        i = end;
    }
    return out;
}

namespace {

// The position OFFSET characters (CR LF counting as the break) after FROM.
TextPos Advance(const EditorBase& editor, TextPos from, qsizetype offset) {
    while (true) {
        const qsizetype rest = editor.lineLength(from.line) - (from.column - 1);
        const qsizetype brk = editor.breakAfter(from.line).size();
        // An offset equal to the rest stays at the end of this line, and the last line takes
        // whatever is left. From column 2 of "abc" followed by a two-character break, offset 4
        // uses up two letters and the break and lands on column 1 of the next line.
        if (offset <= rest || from.line >= editor.lineCount())
            return {from.line, from.column + static_cast<int>(offset)};
        offset -= rest + brk;
        from = {from.line + 1, 1};
    }
}

// Selects the next C at or after the caret and leaves the caret after it.
bool FindForward(EditorBase& editor, QChar c) {
    TextPos pos = editor.caret();
    for (int line = pos.line; line <= editor.lineCount(); ++line) {
        // Columns count from 1 and indexOf from 0: a hit at index 4 is selected as columns 5 to 6.
        const int at =
            static_cast<int>(editor.lineText(line).indexOf(c, line == pos.line ? pos.column - 1 : 0));
        if (at >= 0) {
            editor.select({line, at + 1}, {line, at + 2});
            return true;
        }
    }
    return false;
}

}  // namespace

bool SpellSession::checkSelection(EditorBase& editor) {
    TextRange range =
        editor.hasSelection()
            ? editor.selection()
            : TextRange{{1, 1}, {editor.lineCount(), editor.lineLength(editor.lineCount()) + 1}};
    QString text = editor.textOf(range);
    // Offsets shift as words are changed; the walk keeps its place in TEXT.
    qsizetype shift = 0;
    for (const SpellWord& w : checker_.unknownWords(text)) {
        if (ignored_.contains(w.word)) continue;
        const TextPos start = Advance(editor, range.start, w.offset + shift);
        const TextPos end = Advance(editor, start, w.word.size());
        QString replacement;
        if (auto it = changed_.constFind(w.word); it != changed_.constEnd()) {
            replacement = *it;
        } else {
            editor.select(start, end);
            const SpellAnswer answer = ask_(w.word, checker_.suggestions(w.word));
            switch (answer.kind) {
                case SpellAnswer::Cancel:
                    // Changes already made stay in the text, and the word asked about stays
                    // selected.
                    return false;
                case SpellAnswer::IgnoreAll:
                    ignored_.insert(w.word);
                    continue;
                case SpellAnswer::Add:
                    checker_.addToUser(w.word);
                    // The list of unknown words was built before this one was added, so without
                    // this entry its later occurrences would still be asked about.
                    ignored_.insert(w.word);
                    continue;
                case SpellAnswer::Ignore:
                    continue;
                case SpellAnswer::ChangeAll:
                    changed_.insert(w.word, answer.replacement);
                    [[fallthrough]];
                case SpellAnswer::Change:
                    replacement = answer.replacement;
                    break;
            }
        }
        // A replacement taken from changed_ has not selected the word yet, and insert works on the
        // selection.
        editor.select(start, end);
        if (editor.insert(replacement)) shift += replacement.size() - w.word.size();
    }
    editor.setCaret(Advance(editor, range.start, text.size() + shift));
    return true;
}

bool SpellCheckBetweenTags(EditorBase& editor, const std::function<bool()>& escapeHeld,
                           const std::function<bool(EditorBase&)>& checkSelection) {
    const TextPos caret = editor.caret();
    editor.setCaret({1, 1});
    bool finished = false;
    while (true) {
        if (!FindForward(editor, QLatin1Char('>'))) {
            finished = true;
            break;
        }
        const TextPos p1 = editor.caret();
        if (!FindForward(editor, QLatin1Char('<'))) {
            finished = true;
            break;
        }
        const TextPos lt = editor.selection().start;
        editor.select(p1, lt);
        if (escapeHeld && escapeHeld()) break;
        // An empty stretch must not reach the hook: SpellSession::checkSelection takes the whole
        // text when nothing is selected.
        if (editor.hasSelection() && HasSpellLetter(editor.selectedText())) {
            if (!checkSelection(editor)) break;
            // The check may have changed the length of the stretch, so lt no longer holds. The
            // caret now stands after the checked text, and the search from there finds the "<"
            // again.
            if (!FindForward(editor, QLatin1Char('<'))) {
                finished = true;
                break;
            }
        } else {
            editor.setCaret(lt);
        }
    }
    editor.setCaret(caret);
    return finished;
}

}  // namespace pennwick
