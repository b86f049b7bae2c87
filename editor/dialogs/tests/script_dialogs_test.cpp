// The script wizard's scripts and the two script dialogs through pennwick-tag.
#include "editor/dialogs/core/script_dialogs.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/tests/tag_run.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace pennwick;
using pennwick_test::Tag;
using pennwick_test::TagRun;

namespace {

using pennwick_test::q;

// Checks the generated scripts at two levels: ScriptLiteral is called directly for its escaping,
// and whole dialogs run through Tag, whose arguments set fields by name=value. The result's exit
// code, output and error text are then compared. Pages 0 and 1 of the wizard splice their text
// into menu.js and fade.js, so those tests first write the templates into a Sandbox and pass its
// folder as ScriptsFolder. The other pages tried here, 2 to 5, run without a template folder.
TEST(ScriptDialogs, LiteralsCannotBeEnded) {
    struct {
        const char* text;
        // The quote that will surround the literal decides which quote gets a backslash: under a
        // single quote a'b becomes a\'b, while a"b passes unchanged.
        char quote;
        // CRLF and a bare LF both come out as the two characters \n, because a raw line break
        // would end a JavaScript string. The slash in </script> is escaped because an HTML parser
        // ends the script element at that text, even inside a string.
        const char* out;
    } cases[] = {{"a'b", '\'', "a\\'b"},
                 {"a\"b", '\'', "a\"b"},
                 {"say \"hi\"", '"', "say \\\"hi\\\""},
                 {"a\r\nb\nc", '"', "a\\nb\\nc"},
                 {"</script>", '"', "<\\/script>"},
                 {"c:\\x", '"', "c:\\x"}};
    for (auto c : cases) EXPECT_EQ(ScriptLiteral(q(c.text), QLatin1Char(c.quote)), q(c.out)) << c.text;
}

TEST(ScriptDialogs, TextsBuilt) {
    pennwick_test::Sandbox box;
    // The marker stands on a line of its own here but within a line in fade.js, so the two
    // together show that just the marker is replaced: the line breaks around it stay, and nothing
    // is added between F, the fade call and G.
    box.write(q("Scripts/menu.js"), "A\r\n/* PENNWICK */\r\nB");
    box.write(q("Scripts/fade.js"), "F/* PENNWICK */G");
    const QString folder = q("ScriptsFolder=") + box.file(q("Scripts"));
    // In the fade cases a speed of 1 comes out as 2, 300 as 255 and an empty one as 50. The colour
    // #102030 is written as 16,32,48, its hex pairs in decimal, and without a colour the call runs
    // from 255,255,255 to 0,0,0.
    struct Case {
        // An item is given as name|value. The name becomes HTML text, so Bob's turns into
        // Bob&#39;s. The value sits in an attribute inside a JavaScript string, so a'b gets a
        // backslash and x"y an entity.
        QStringList args;
        // window.open gets its third argument only when a feature is set: toolbar=1, width=400 and
        // height=0 give 'toolbar,width=400', the zero height being dropped.
        const char* out;
    } cases[] = {
        {{q("TfScriptWizard"), folder, q("page=0")},
         "A\r\ndocument.write('<option value=none>Select your destination...');\r\n"
         "document.write('<option value=none>--------------------');\r\nB"},
        {{q("TfScriptWizard"), folder, q("page=0"), q("title=It's"), q("item=Bob's|a'b"), q("item=Q|x\"y")},
         "A\r\ndocument.write('<option value=none>It\\'s');\r\n"
         "document.write('<option value=none>--------------------');\r\n"
         "document.write('<option value=\"a\\'b\">Bob&#39;s');\r\n"
         "document.write('<option value=\"x&quot;y\">Q');\r\nB"},
        {{q("TfScriptWizard"), folder, q("page=1"), q("speed=1")}, "Ffade(255,255,255,0,0,0,2);G"},
        {{q("TfScriptWizard"), folder, q("page=1"), q("speed=300"), q("from=#102030")},
         "Ffade(16,32,48,0,0,0,255);G"},
        {{q("TfScriptWizard"), folder, q("page=1"), q("speed=")}, "Ffade(255,255,255,0,0,0,50);G"},
        {{q("TfScriptWizard"), q("-l"), q("page=3")},
         "<script language=\"JavaScript\">\r\n<!--\r\n\tdocument.write(\"Last modified \" + "
         "document.lastModified);\r\n// -->\r\n</script>"},
        {{q("TfScriptWizard"), q("page=4"), q("prefix=Say \"")},
         "<SCRIPT LANGUAGE=\"JavaScript\">\r\n<!--\r\n\tdocument.write(\"Say \\\" \" + navigator.appName + "
         "\" \" + "
         "navigator.appVersion);\r\n// -->\r\n</SCRIPT>"},
        {{q("TfScriptWizard"), q("page=5")},
         "<SCRIPT LANGUAGE=\"JavaScript\">\r\n<!--\r\n\tdocument.write(\"Document \" + "
         "document.Location);\r\n// "
         "-->\r\n</SCRIPT>"},
        {{q("TfJS_MsgBox"), q("text=say \"hi\"")}, "alert(\"say \\\"hi\\\"\");"},
        {{q("TfJS_MsgBox"), q("confirm=1"), q("text=Sure?")}, "confirm(\"Sure?\");"},
        {{q("TfJS_OpenWindow"), q("url=http://x/"), q("title=t")}, "window.open('http://x/', 't');"},
        {{q("TfJS_OpenWindow"), q("url=http://x/"), q("title=t"), q("toolbar=1"), q("width=400"),
          q("height=0")},
         "window.open('http://x/', 't', 'toolbar,width=400');"},
        {{q("TfJS_OpenWindow"), q("url=http://x/?a='1'"), q("title=t"), q("status=1"), q("copyhistory=1"),
          q("height=30")},
         "window.open('http://x/?a=\\'1\\'', 't', 'status,copyhistory,height=30');"},
    };
    for (const Case& c : cases) {
        const TagRun r = Tag(c.args);
        // EXPECT lets the remaining cases run after a failure, so the message carries the
        // arguments to tell which case it was.
        EXPECT_EQ(r.code, 0) << c.args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray(c.out)) << c.args.join(' ').toStdString();
    }
    // The frame buster's own tags follow the tag case too.
    const TagRun buster = Tag({q("TfScriptWizard"), q("-l"), q("page=2")});
    // Just the opening and closing are compared, which leaves the script's body free to change.
    EXPECT_TRUE(buster.out.contains("\r\n<script language=\"JavaScript\">\r\n\t<!-- Hide script"));
    EXPECT_TRUE(buster.out.endsWith("// end hiding contents -->\r\n</script>"));
}

TEST(ScriptDialogs, MissingTemplatesGiveNoScript) {
    pennwick_test::Sandbox box;
    // The sandbox is still empty at this point, so page 1 finds no fade.js.
    const TagRun missing = Tag({q("TfScriptWizard"), q("ScriptsFolder=") + box.path(), q("page=1")});
    EXPECT_TRUE(missing.out.isEmpty());
    // The message goes to the error stream with the full path that was tried, and its full stop
    // stands inside the closing quote.
    EXPECT_EQ(missing.err,
              (q("The source for this script could not be found at \"") + box.file(q("fade.js")) + q(".\"\n"))
                  .toUtf8());
    // A template that is found but has no marker gives no script either, and unlike a missing one
    // it gives no message.
    box.write(q("menu.js"), "no marker here");
    const TagRun unmarked = Tag({q("TfScriptWizard"), q("ScriptsFolder=") + box.path(), q("page=0")});
    EXPECT_TRUE(unmarked.out.isEmpty());
    EXPECT_TRUE(unmarked.err.isEmpty());
}

// Reads the templates from the data folder instead of a sandbox, since a shipped file without the
// marker would make the wizard return an empty script, as the test above shows.
TEST(ScriptDialogs, ShippedTemplatesHoldTheMarkerOnce) {
    for (const char* name : {"menu.js", "fade.js"}) {
        QFile f(q(TAG_LIST_DATA) + q("/Scripts/") + q(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(QString::fromUtf8(f.readAll()).count(kScriptMarker), 1) << name;
    }
}

// The wizard looks for menu.js and fade.js in lower case, so on a case-sensitive file system these
// files are found only if the lookup ignores case.
TEST(ScriptDialogs, TemplatesFoundWhateverTheirNamesCase) {
    pennwick_test::Sandbox box;
    box.write(q("scripts/MENU.JS"), "A/* PENNWICK */B");
    box.write(q("scripts/Fade.Js"), "F/* PENNWICK */G");
    const QString folder = q("ScriptsFolder=") + box.file(q("scripts"));
    const TagRun menu = Tag({q("TfScriptWizard"), folder, q("page=0")});
    EXPECT_TRUE(menu.out.startsWith("Adocument.write(")) << menu.out.toStdString() << menu.err.toStdString();
    const TagRun fade = Tag({q("TfScriptWizard"), folder, q("page=1"), q("speed=1")});
    EXPECT_EQ(fade.out, QByteArray("Ffade(255,255,255,0,0,0,2);G")) << fade.err.toStdString();
}

}  // namespace
