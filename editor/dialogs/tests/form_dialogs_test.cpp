// The form, applet, parameter and ActiveX dialogs' models: texts through
// pennwick-tag, the remembered parameter names and the registered controls
// in a sandboxed store.
#include "editor/dialogs/core/form_dialogs.h"
#include "editor/core/core/settings.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/tests/tag_run.h"

#include <gtest/gtest.h>

using namespace pennwick;

namespace {

using pennwick_test::q;

using pennwick_test::Tag;
using pennwick_test::TagRun;

// Each case is one run of the tag tool. Without -p the output is the start tag; -p end or -p
// result asks for the closing part or the whole text. -t loads an existing tag first, and the
// control=value arguments are applied to it. A loaded attribute with no control, such as id=f,
// survives, while setting a control to empty drops its attribute. Kind 5 with txtVal1=3 writes
// three OPTION lines.
TEST(FormDialogs, TextsBuilt) {
    pennwick_test::Sandbox box;
    // The order of args matters where the kind is set: txtName and txtValue given before
    // cboFormElement are lost, so cases that need them name the kind first.
    struct Case {
        QStringList args;
        const char* out;
    } cases[] = {
        {{q("TfFormElement"), q("cboFormElement=5"), q("txtVal1=3")},
         "<SELECT>\r\n\t<OPTION>\r\n\t<OPTION>\r\n\t<OPTION>\r\n"},
        {{q("TfFormElement"), q("cboFormElement=5"), q("txtVal1=3"), q("-p"), q("end")}, "\r\n</SELECT>"},
        {{q("TfFormElement"), q("-p"), q("result")}, "<INPUT TYPE=\"TEXT\">\r\n"},
        {{q("TfFormElement"), q("txtName=n"), q("txtVal1=20"), q("txtVal2=40")},
         "<INPUT TYPE=\"TEXT\" NAME=\"n\" SIZE=20 MAXLENGTH=40>\r\n"},
        // Another kind empties what was typed.
        {{q("TfFormElement"), q("txtName=n"), q("txtValue=v"), q("cboFormElement=Text Area"), q("-p"),
          q("result")},
         "<TEXTAREA>\r\n</TEXTAREA>"},
        {{q("TfFormElement"), q("-l"), q("cboFormElement=3"), q("txtName=ok"), q("txtValue=Yes")},
         "<input type=\"checkbox\" name=\"ok\" value=\"Yes\">\r\n"},
        {{q("TfFormElement"), q("cboFormElement=7"), q("txtValue=say \"x\"")},
         "<INPUT TYPE=\"RESET\" VALUE=\"say &quot;x&quot;\">\r\n"},
        {{q("TfForm"), q("-p"), q("result")}, "<FORM></FORM>"},
        {{q("TfForm"), q("-t"), q("<FORM ACTION=\"a.cgi\" id=f METHOD=\"POST\">"), q("txtAction=")},
         "<FORM id=f METHOD=\"POST\">"},
        {{q("TfForm"), q("-l"), q("txtAction=/Go"), q("cboMethod=post"), q("cboTarget=_top")},
         "<form action=\"/Go\" method=\"post\" target=\"_top\">"},
        {{q("TfParameter"), q("-l"), q("cboName=n"), q("txtValue=v")}, "<PARAM name=\"n\" value=\"v\">"},
        {{q("TfParameter"), q("-t"), q("<PARAM NAME=a VALUE=b>"), q("txtValue=")}, "<PARAM NAME=\"a\">"},
        {{q("TfApplet"), q("-p"), q("result")}, "<APPLET>\r\n\r\n</APPLET>"},
        // Class files keep their case whatever the file names setting says.
        {{q("TfApplet"), q("-f"), q("-b"), q("/d/"), q("btnCode=/d/Cls/My.class"), q("txtWidth=50%")},
         "<APPLET CODE=\"Cls/My.class\" WIDTH=50%>"},
        {{q("TfApplet"), q("-t"), q("<APPLET CODE=a.class WIDTH=9>"), q("cboAlign=LEFT"), q("-p"),
          q("result")},
         "<APPLET CODE=\"a.class\" WIDTH=9 ALIGN=\"LEFT\">"},
    };
    for (const Case& c : cases) {
        const TagRun r = Tag(c.args);
        // The arguments and the tool's error text are printed on failure, since the loop's line
        // number is the same for each case.
        EXPECT_EQ(r.code, 0) << c.args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray(c.out)) << c.args.join(' ').toStdString();
    }
}

// The list holds at most twenty names in sorted order. Dropping is by position, not by age: the
// name at the end goes, even if it was the last one added.
TEST(FormDialogs, ParameterNamesKeepTwentyAndIgnoreCase) {
    pennwick_test::Sandbox box;
    // The numbers are padded to two digits so that text order equals number order; unpadded, p10
    // would sort before p2.
    for (int i = 1; i <= 20; ++i)
        ASSERT_TRUE(RememberParamName(QStringLiteral("p%1").arg(i, 2, 10, QChar('0'))));
    QStringList names = LoadParamNames();
    ASSERT_EQ(names.size(), 20);
    EXPECT_EQ(names.first(), q("p01"));
    EXPECT_EQ(names.last(), q("p20"));
    // One differing only in case changes nothing.
    ASSERT_TRUE(RememberParamName(q("P05")));
    EXPECT_EQ(LoadParamNames(), names);
    // A 21st drops the 20th and takes its sorted place.
    ASSERT_TRUE(RememberParamName(q("a")));
    names = LoadParamNames();
    ASSERT_EQ(names.size(), 20);
    EXPECT_EQ(names.first(), q("a"));
    EXPECT_EQ(names.last(), q("p19"));
    // The stored slots follow the sorted order and count from 1, so the new name takes ParamName1
    // and no 21st slot is left behind.
    EXPECT_EQ(RegGetString(kRootKey + q("\\ParamNames"), q("ParamName1"), ""), q("a"));
    EXPECT_EQ(RegGetString(kRootKey + q("\\ParamNames"), q("ParamName21"), "none"), q("none"));
}

// Loading counts up from ParamName1 and ends at the first missing slot. With slots 1 and 3 filled,
// c is never reached.
TEST(FormDialogs, ParameterNamesStopAtTheFirstGap) {
    pennwick_test::Sandbox box;
    RegPutString(kRootKey + q("\\ParamNames"), q("ParamName1"), "b");
    RegPutString(kRootKey + q("\\ParamNames"), q("ParamName3"), "c");
    EXPECT_EQ(LoadParamNames(), QStringList({q("b")}));
    // The rewrite numbers the names again from 1.
    ASSERT_TRUE(RememberParamName(q("A")));
    EXPECT_EQ(LoadParamNames(), QStringList({q("A"), q("b")}));
    // The old slot 3 has to go: with A and b now in slots 1 and 2, a leftover c would close up
    // with them and show in the list.
    EXPECT_EQ(RegGetString(kRootKey + q("\\ParamNames"), q("ParamName3"), "none"), q("none"));
}

TEST(FormDialogs, ActiveXControlsFromTheRegistry) {
    pennwick_test::Sandbox box;
    // Run before the import, while the sandbox has no controls: the tool must fail with a message
    // instead of writing a tag without a class.
    const TagRun none = Tag({q("TfActiveX")});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, QByteArray("Error reading registry\n"));
    // A class counts as a control if it has a Control subkey, so {1234} is listed and {5678} is
    // not. The default value of the class key is the name, and that of PROGID the program id.
    const QString reg = box.write(q("controls.reg"),
                                  "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\{1234}]\r\n@=\"Cal\"\r\n\r\n"
                                  "[HKEY_CLASSES_ROOT\\CLSID\\{1234}\\Control]\r\n\r\n"
                                  "[HKEY_CLASSES_ROOT\\CLSID\\{1234}\\PROGID]\r\n@=\"Cal.Calendar\"\r\n\r\n"
                                  "[HKEY_CLASSES_ROOT\\CLSID\\{5678}]\r\n@=\"NotAControl\"\r\n\r\n");
    // A null result means the import failed; the checks below would then fail for the wrong
    // reason.
    ASSERT_FALSE(pennwick_test::Regtool({q("import"), reg}).isNull());
    const auto controls = LoadControls();
    ASSERT_TRUE(controls.has_value());
    ASSERT_EQ(controls->size(), 1);
    // The id is kept without the braces of its key, the form that CLSID: in the tag needs.
    EXPECT_EQ(controls->at(0).classId, q("1234"));
    // With no arguments the one control is already chosen, at 80 by 30. Emptying lstControls drops
    // ID and CLASSID but keeps the size, and emptying txtHeight drops HEIGHT. optTag_Insert
    // changes the start and the end tag together.
    struct Case {
        QStringList args;
        const char* out;
    } cases[] = {
        {{q("TfActiveX")},
         "<OBJECT \r\n\tID=\"Cal\"\r\n\tCLASSID=\"CLSID:1234\"\r\n\tWIDTH=80\r\n\tHEIGHT=30>\r\n"},
        {{q("TfActiveX"), q("-p"), q("end")}, "\r\n</OBJECT>\r\n"},
        {{q("TfActiveX"), q("lstControls=")}, "<OBJECT \r\n\tWIDTH=80\r\n\tHEIGHT=30>\r\n"},
        {{q("TfActiveX"), q("-l"), q("optProgID=1"), q("optTag_Insert=1"), q("txtHeight="),
          q("cboCodeBase=http://a/x.cab"), q("-p"), q("result")},
         "<insert "
         "\r\n\tID=\"Cal\"\r\n\tclassid=\"progid:Cal.Calendar\"\r\n\twidth=80\r\n\tcodebase=\"http://a/"
         "x.cab\">\r\n\r\n</insert>\r\n"},
    };
    for (const Case& c : cases) {
        const TagRun r = Tag(c.args);
        EXPECT_EQ(r.code, 0) << c.args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray(c.out)) << c.args.join(' ').toStdString();
    }
}

// Names and ids come from the registry and the code base from the user, so a quote in one of them
// could close the attribute early and add markup to the page. The cases cover the class id, the
// program id, the control's name and the code base.
TEST(FormDialogs, ActiveXQuotesItsValues) {
    pennwick_test::Sandbox box;
    const QString reg =
        box.write(q("controls.reg"),
                  "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\{1\"<2>}]\r\n@=\"a\\\"<b>\"\r\n\r\n"
                  "[HKEY_CLASSES_ROOT\\CLSID\\{1\"<2>}\\Control]\r\n\r\n"
                  "[HKEY_CLASSES_ROOT\\CLSID\\{1\"<2>}\\PROGID]\r\n@=\"P\\\"<q>\"\r\n\r\n");
    ASSERT_FALSE(pennwick_test::Regtool({q("import"), reg}).isNull());
    const auto controls = LoadControls();
    ASSERT_TRUE(controls.has_value());
    ASSERT_EQ(controls->size(), 1);
    // The name must arrive with its raw quote and angle brackets, which shows that the entities in
    // the output are made when the tag is written and not during the import.
    ASSERT_EQ(controls->at(0).name, q("a\"<b>"));
    struct Case {
        QStringList args;
        const char* out;
    } cases[] = {
        {{q("TfActiveX"), q("txtWidth="), q("txtHeight=")},
         "<OBJECT \r\n\tID=\"a&quot;&lt;b&gt;\"\r\n\tCLASSID=\"CLSID:1&quot;&lt;2&gt;\">\r\n"},
        {{q("TfActiveX"), q("optProgID=1"), q("txtWidth="), q("txtHeight="), q("cboCodeBase=x\"><i y=\"")},
         "<OBJECT \r\n\tID=\"a&quot;&lt;b&gt;\"\r\n\tCLASSID=\"PROGID:P&quot;&lt;q&gt;\"\r\n\t"
         "CODEBASE=\"x&quot;&gt;&lt;i y=&quot;\">\r\n"},
    };
    for (const Case& c : cases) {
        const TagRun r = Tag(c.args);
        EXPECT_EQ(r.code, 0) << c.args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray(c.out)) << c.args.join(' ').toStdString();
    }
}

}  // namespace
