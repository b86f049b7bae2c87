// The spell check against the system's Hunspell dictionary.
#include "editor/core/core/spelling.h"
#include "editor/core/core/memory_editor.h"
#include "editor/core/core/settings.h"
#include "editor/core/tests/sandbox.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace pennwick;
using pennwick_test::Sandbox;

namespace {

// Every stretch the walk hands over, checked against the dictionary; the
// unknown words land in OFFERED and are ignored.
struct Walk {
    // Declared before the session, which is built on it: members are initialised in the order they
    // are declared. The dictionary settings are read at this moment, so the sandbox and any
    // registry values must be in place before a Walk is made.
    SpellChecker checker{SpellDictionariesFromSettings()};
    QStringList stretches, offered;
    QList<SpellAnswer> answers;  // given in turn; Ignore when they run out
    // The callback holds this object's address, so a Walk must not be copied or moved once it is
    // made.
    SpellSession session{checker, [this](const QString& word, const QStringList&) {
                             offered << word;
                             return answers.isEmpty() ? SpellAnswer{} : answers.takeFirst();
                         }};
    bool run(EditorBase& editor, const std::function<bool()>& escape = {}) {
        return SpellCheckBetweenTags(editor, escape, [this](EditorBase& e) {
            // The text is recorded before the check, because a change made by the session can
            // alter the selection. The session's result is passed back to tell the walk whether to
            // go on.
            stretches << e.selectedText();
            return session.checkSelection(e);
        });
    }
};

}  // namespace

TEST(Spelling, LettersOfTheWesternCodePage) {
    const struct {
        const char16_t* text;
        bool letter;
    } cases[] = {
        {u"12.50", false},  {u" - ; ", false}, {u"x", true},      {u"\u00e9", true},  {u"\u00d7", false},
        {u"\u00f7", false}, {u"\u0160", true}, {u"\u0178", true}, {u"\u2014", false}, {u"\u0416", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HasSpellLetter(QString::fromUtf16(c.text)), c.letter) << c.letter;
}

TEST(Spelling, WalkOffersOnlyTheTextBetweenTags) {
    Sandbox box;
    // Text is handed over only when it has a tag on both sides, so the untagged and unclosed cases
    // yield nothing and still count as finished. "12.50" is left out for having no letter, and the
    // misspelt BORDR is inside a tag. A line break does not split a stretch.
    const struct {
        const char* text;
        QStringList stretches, offered;
    } cases[] = {
        {"<P>Hello wrld</P>", {"Hello wrld"}, {"wrld"}},
        {"<TD>12.50</TD>", {}, {}},
        {"<TABLE BORDR=1><TR><TD>Tabel\r\nrow</TD></TR></TABLE>", {"Tabel\r\nrow"}, {"Tabel"}},
        {"no tags at all, wrld", {}, {}},
        {"<B>unclosed wrld", {}, {}},
    };
    for (const auto& c : cases) {
        MemoryEditor editor(QString::fromLatin1(c.text));
        // Placed away from the start, so that the last check can tell a restored caret from one
        // that was merely reset.
        editor.setCaret({1, 3});
        Walk walk;
        // Without a dictionary the expected words would mean nothing, so the test stops here.
        ASSERT_TRUE(walk.checker.ok());
        EXPECT_TRUE(walk.run(editor)) << c.text;
        EXPECT_EQ(walk.stretches, c.stretches) << c.text;
        EXPECT_EQ(walk.offered, c.offered) << c.text;
        EXPECT_EQ(editor.caret(), (TextPos{1, 3})) << c.text;
    }
}

TEST(Spelling, EscapeAndCancelEndTheWalkAndTheCaretReturns) {
    Sandbox box;
    const QString text = QStringLiteral("<P>wrld one</P><P>wrld two</P>");
    {
        MemoryEditor editor(text);
        editor.setCaret({1, 5});
        Walk walk;
        int asked = 0;
        // The first question is answered with false and "wrld one" is handed over; the second is
        // answered with true, so "wrld two" never is. A walk ended this way returns false.
        EXPECT_FALSE(walk.run(editor, [&] { return ++asked == 2; }));
        EXPECT_EQ(walk.stretches, QStringList{QStringLiteral("wrld one")});
        EXPECT_EQ(editor.caret(), (TextPos{1, 5}));
    }
    {
        MemoryEditor editor(text);
        Walk walk;
        // Cancel comes from the word callback instead of the escape function, but ends the walk in
        // the same way: after one stretch, with the text untouched.
        walk.answers = {{SpellAnswer::Cancel, {}}};
        EXPECT_FALSE(walk.run(editor));
        EXPECT_EQ(walk.stretches.size(), 1);
        EXPECT_EQ(editor.allText(), text);
    }
}

TEST(Spelling, ChangesIgnoresAndTheUserWordList) {
    Sandbox box;
    MemoryEditor editor(QStringLiteral("<P>wrld wrld</P><P>Tabel</P><P>zork zork wrld</P>"));
    Walk walk;
    // There are three answers for six unknown words. ChangeAll on the first "wrld" also settles
    // the second one and the one in the last paragraph; Change settles "Tabel"; Add settles both
    // "zork". A further question would be ignored, but would show up in the offered list.
    walk.answers = {{SpellAnswer::ChangeAll, QStringLiteral("world")},
                    {SpellAnswer::Change, QStringLiteral("Table")},
                    {SpellAnswer::Add, {}}};
    EXPECT_TRUE(walk.run(editor));
    // Change All is asked once; the added word is not asked again.
    EXPECT_EQ(walk.offered,
              (QStringList{QStringLiteral("wrld"), QStringLiteral("Tabel"), QStringLiteral("zork")}));
    EXPECT_EQ(editor.allText(), QStringLiteral("<P>world world</P><P>Table</P><P>zork zork world</P>"));

    // The added word is kept and known to the next check.
    const SpellDictionaries d = SpellDictionariesFromSettings();
    EXPECT_EQ(d.user, box.file(QStringLiteral("config/pennwick/user.dct")));
    EXPECT_EQ(pennwick_test::ReadAll(d.user), QByteArray("zork\n"));
    // A new checker has no memory of the session above, so it can know the word only from the
    // file.
    EXPECT_TRUE(SpellChecker(d).known(QStringLiteral("zork")));
}

TEST(Spelling, DictionarySettingsFallBackToTheDefaults) {
    Sandbox box;
    const QString config = box.file(QStringLiteral("config/pennwick/"));
    // Gives the third case a user list that exists. "missing.dct" is never written, so naming it
    // falls back to user.dct.
    box.write(QStringLiteral("config/pennwick/mine.dct"), "Pennwickery\n");
    const struct {
        const char *main, *user;
        QString words, userFile;
    } cases[] = {
        {"Pennwick.dct", "user.dct", "/usr/share/hunspell/en_US.dic", config + "user.dct"},
        {"missing.dct", "missing.dct", "/usr/share/hunspell/en_US.dic", config + "user.dct"},
        {"en_US", "mine.dct", "/usr/share/hunspell/en_US.dic", config + "mine.dct"},
        // Only a name counts: no way out of the folders.
        {"../../../usr/share/hunspell/en_US", "../../../etc/passwd", "/usr/share/hunspell/en_US.dic",
         config + "user.dct"},
    };
    for (const auto& c : cases) {
        // Both values are set in each round, so nothing carries over from the case before.
        RegPutString(kRootKey, "DictionaryMain", c.main);
        RegPutString(kRootKey, "DictionaryUser", c.user);
        const SpellDictionaries d = SpellDictionariesFromSettings();
        EXPECT_EQ(d.words, c.words) << c.main;
        EXPECT_EQ(d.user, c.userFile) << c.user;
    }
    // The last case left another name here, so the user list is chosen again. The main dictionary
    // need not be reset, since each case ended at the same word file.
    RegPutString(kRootKey, "DictionaryUser", "mine.dct");
    EXPECT_TRUE(SpellChecker(SpellDictionariesFromSettings()).known(QStringLiteral("Pennwickery")));
}
