// The tag dialogs' models through pennwick-tag: fields in, exact text out,
// and tags in, fields out.
#include "editor/dialogs/core/tag_dialogs.h"
#include "editor/core/core/html.h"
#include "editor/core/core/image_size.h"
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/tests/tag_run.h"

#include <gtest/gtest.h>

using namespace pennwick;

namespace {

using pennwick_test::q;

using pennwick_test::Tag;
using pennwick_test::TagRun;

// The rows show three rules for a tag loaded with -t. What the dialog doesn't know stays in its
// place, as onload does while WIDTH is added after it. A field set to nothing takes its attribute
// out, as cboTarget= does with TARGET. A field nobody touched changes nothing, so the defaults of
// a new tag, such as BORDER=0 on an image, are not forced on a loaded one.
TEST(TagDialogs, TextsBuilt) {
    pennwick_test::Sandbox box;
    // Browsed files are made relative to the -b folder. With -f, btnSource of TfImg turns
    // /d/Img/Pic.GIF into img/pic.gif, while btnLowSrc gives img/Pic.GIF, with only the folder
    // lower-cased. The same split shows between the btnSource and btnImage rows further down, so a
    // change to one button's case rule must not spread to the others.
    struct Case {
        // The dialog's name comes first, then options and Field=value settings. Only the first
        // equals sign parts field from value, so txtWidth=1 onload=x sets the width to "1
        // onload=x". Likewise cell=1,2,b,c means row 1, column 2 and the text "b,c". -l writes
        // tags in lower case, -s changes a setting, and -p picks the part to print: start, end,
        // result for the whole text, or fields.
        QStringList args;
        // Quotes are part of what is checked. TfImg and TfTable write a plain number bare, as in
        // WIDTH=50, but quote 50%, and "1 onload=x" stays one quoted value instead of becoming a
        // second attribute. TfFont quotes its SIZE even when it is a number. Line ends inside the
        // text are CR LF, also where the field had a bare LF, as the comment a\nb shows.
        const char* out;
    } cases[] = {
        {{q("TfImg"), q("-t"), q("<IMG SRC=\"a.gif\" onload=\"f()\">"), q("txtWidth=10")},
         "<IMG SRC=\"a.gif\" onload=\"f()\" WIDTH=10>"},
        {{q("TfAnchor"), q("-t"), q("<A HREF=\"x.htm\" TARGET=\"_top\">"), q("cboTarget=")},
         "<A HREF=\"x.htm\">"},
        {{q("TfImg"), q("txtSource=a.gif")}, "<IMG SRC=\"a.gif\" BORDER=0>"},
        {{q("TfImg"), q("-s"), q("AutoFillAltText=-1"), q("txtSource=a.gif"), q("txtUseMap=m")},
         "<IMG SRC=\"a.gif\" BORDER=0 ALT=\"\" USEMAP=\"#m\">"},
        {{q("TfImg"), q("-t"), q("<IMG SRC=\"a.avi\" LOOP=3 START=MOUSEOVER CONTROLS>"),
          q("chkDynControls=0"), q("txtDynLoop=5")},
         "<IMG SRC=\"a.avi\" LOOP=3 START=MOUSEOVER CONTROLS>"},
        {{q("TfImg"), q("-f"), q("-b"), q("/d/"), q("btnSource=/d/Img/Pic.GIF"),
          q("btnLowSrc=/d/Img/Pic.GIF")},
         "<IMG SRC=\"img/pic.gif\" BORDER=0 LOWSRC=\"img/Pic.GIF\">"},
        {{q("TfImg"), q("txtSource=a.gif"), q("txtDynSource=a.avi"), q("txtBorder="), q("chkIsMap=1")},
         "<IMG SRC=\"a.gif\" ISMAP DYNSRC=\"a.avi\" LOOP=INFINITE START=FILEOPEN>"},
        {{q("TfAnchor"), q("-f"), q("cboURL=#Top"), q("memDescription=Up"), q("-p"), q("result")},
         "<A HREF=\"#Top\">Up</A>"},
        {{q("TfFont"), q("-t"), q("<FONT SIZE=\"-1\">")}, "<FONT SIZE=\"-1\">"},
        {{q("TfFont"), q("-t"), q("<FONT SIZE=+2 COLOR=red>")}, "<FONT SIZE=\"+2\" COLOR=\"Red\">"},
        {{q("TfFont"), q("cboFace=Arial"), q("-p"), q("result")}, "<FONT FACE=\"Arial\"></FONT>"},
        {{q("TfFont"), q("SetBaseFont=1"), q("txtSize=3"), q("-p"), q("result")}, "<BASEFONT SIZE=\"3\">"},
        {{q("TfComment"), q("memComment=x")}, "<!--x-->"},
        {{q("TfComment"), q("memComment=a\nb")}, "<!--a\r\nb\r\n-->"},
        {{q("TfList"), q("-l"), q("grdList=a"), q("grdList=b")}, "<ol>\r\n\t<li>a\r\n\t<li>b\r\n</ol>"},
        {{q("TfList"), q("optList_Unord=1"), q("txtRows=2")}, "<UL>\r\n\t<LI>\r\n\t<LI>\r\n</UL>"},
        {{q("TfHorzRule"), q("-l"), q("-t"), q("<HR ALIGN=\"Center\">")}, "<hr align=\"center\">"},
        {{q("TfHorzRule"), q("chkNoShade=1"), q("txtWidth=50%")}, "<HR WIDTH=\"50%\" NOSHADE>"},
        {{q("TfHeading"), q("-t"), q("<H2 ALIGN=\"Left\">"), q("cboHeading=3")}, "<H3 ALIGN=\"LEFT\">"},
        {{q("TfHeading"), q("-t"), q("<H2 ALIGN=\"Left\">"), q("cboHeading=12")}, "<H6 ALIGN=\"LEFT\">"},
        {{q("TfHeading"), q("-t"), q("<H2 ALIGN=\"Left\">"), q("cboHeading=")}, "<H2 ALIGN=\"LEFT\">"},
        {{q("TfBody"), q("-t"), q("<BODY BGPROPERTIES=\"FIXED\">"), q("chkFixedBG=0")}, "<BODY>"},
        {{q("TfBody"), q("qvColorBG=#FFFFFF"), q("txtLeftMargin=4"), q("chkFixedBG=1"), q("-p"), q("result")},
         "<BODY BGCOLOR=\"White\" LEFTMARGIN=4 BGPROPERTIES=\"FIXED\">\r\n\r\n\r\n</BODY>"},
        {{q("TfBody"), q("-s"), q("ForceHexColor=-1"), q("qvColorText=navy")}, "<BODY TEXT=\"#000080\">"},
        {{q("TfQuickStart"), q("cboDocType="), q("chkBody=0")},
         "<HTML>\r\n<HEAD>\r\n\t<TITLE>Untitled</TITLE>\r\n</HEAD>\r\n"},
        {{q("TfQuickStart"), q("cboDocType="), q("chkBody=0"), q("-p"), q("end")}, "\r\n\r\n\r\n</HTML>\r\n"},
        {{q("TfQuickStart"), q("-l"), q("txtTitle="), q("-p"), q("result")},
         "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 "
         "Final//EN\">\r\n<html>\r\n<head>\r\n</head>\r\n\r\n<body>\r\n"
         "\r\n\r\n\r\n</body>\r\n</html>\r\n"},
        {{q("TfServerVars"), q("cboVars=REMOTE_ADDR")},
         "<%= Request.ServerVariables(\"REMOTE_ADDR\") %>\r\n"},
        {{q("TfServerVars"), q("SetServerTagMode=1"), q("cboVars=SERVER_NAME")}, "#CGI.SERVER_NAME#\r\n"},
        {{q("TfMailTo"), q("-l"), q("qvMailTo=A@B.example"), q("-p"), q("result")},
         "<a href=\"mailto:A@B.example\"></a>"},
        {{q("TfMeta"), q("cboName=Keywords"), q("memContent=a\r\nb")},
         "<META CONTENT=\"a\r\nb\" NAME=\"Keywords\">"},
        {{q("TfParagraph"), q("-t"), q("<P class=x>"), q("cboAlign=center")}, "<P class=x ALIGN=\"center\">"},
        {{q("TfBreak"), q("cboClear=All")}, "<BR CLEAR=\"All\">"},
        {{q("TfImg"), q("txtSource=a.gif"), q("txtAlt=say \"hi\" <b>"), q("txtBorder=")},
         "<IMG SRC=\"a.gif\" ALT=\"say &quot;hi&quot; &lt;b&gt;\">"},
        {{q("TfTable"), q("-p"), q("result")}, "<TABLE></TABLE>"},
        {{q("TfMarquee")}, "<MARQUEE HSPACE=0 VSPACE=0 LOOP=INFINITE>"},
        {{q("TfMarquee"), q("txtScrollingText=Hi"), q("chkInfinite=0"), q("txtLoop=3"), q("-p"), q("result")},
         "<MARQUEE HSPACE=0 VSPACE=0 LOOP=3>Hi</MARQUEE>"},
        {{q("TfMarquee"), q("-t"), q("<MARQUEE LOOP=\"INFINITE\" id=m>"), q("txtHSpace=")},
         "<MARQUEE LOOP=INFINITE id=m>"},
        {{q("TfBGSound"), q("txtSource=a.wav"), q("chkInfinite=0")}, "<BGSOUND SRC=\"a.wav\" LOOP=0>"},
        {{q("TfBGSound"), q("-f"), q("-b"), q("/d/"), q("btnSource=/d/Snd/A.WAV")},
         "<BGSOUND SRC=\"snd/a.wav\" LOOP=INFINITE>"},
        {{q("TfEmbed"), q("txtSource=a.mid")}, "<EMBED SRC=\"a.mid\" BORDER=0>"},
        {{q("TfScript"), q("-p"), q("start")}, "<SCRIPT LANGUAGE=\"JavaScript\">\r\n<!--\r\n"},
        {{q("TfScript"), q("-p"), q("end")}, "\r\n//-->\r\n</SCRIPT>"},
        {{q("TfScript"), q("-t"), q("<SCRIPT SRC=a.js>"), q("cboRunAt=server")},
         "<SCRIPT SRC=\"a.js\" RUNAT=\"server\">"},
        {{q("TfFrameWizard"), q("layout=columns"), q("divide=2,1"), q("-p"), q("result")},
         "<FRAMESET ROWS=\"100%\" COLS=\"50%,*\">\r\n\t<FRAMESET ROWS=\"50%,*\">\r\n"
         "\t\t<FRAME NAME=\"Frame 1\" SRC=\"\" SCROLLING=\"AUTO\">\r\n\t\t<FRAME NAME=\"Frame 2\" SRC=\"\" "
         "SCROLLING=\"AUTO\">\r\n\t</FRAMESET>\r\n\t<FRAME NAME=\"Frame 3\" SRC=\"\" SCROLLING=\"AUTO\">\r\n"
         "</FRAMESET>"},
        {{q("TfFrameWizard"), q("-l"), q("layout=rows"), q("divide=1,1,1"), q("frame=2,Main,main.htm")},
         "<frameset cols=\"100%\" rows=\"33%,33%,*\">\r\n\t<frame name=\"Frame 1\" src=\"\" "
         "scrolling=\"auto\">"
         "\r\n\t<frame name=\"Main\" src=\"main.htm\" scrolling=\"auto\">\r\n\t<frame name=\"Frame 3\" "
         "src=\"\" "
         "scrolling=\"auto\">\r\n</frameset>"},
        {{q("TfTableWizard"), q("-p"), q("result")},
         "<TABLE BORDER=0>\r\n<TR>\r\n\t<TD> </TD>\r\n</TR>\r\n</TABLE>"},
        {{q("TfTableWizard"), q("rows=2"), q("cols=2"), q("cell=1,2,b,c"), q("txtWidth=50%"),
          q("txtCaption=T")},
         "<TABLE WIDTH=\"50%\" BORDER=0>\r\n\t<CAPTION>T</CAPTION>\r\n\r\n<TR>\r\n\t<TD> "
         "</TD>\r\n\t<TD>b,c</TD>"
         "\r\n</TR>\r\n<TR>\r\n\t<TD> </TD>\r\n\t<TD> </TD>\r\n</TR>\r\n</TABLE>"},
        {{q("TfFrame"), q("-t"), q("<FRAME SRC=\"a.htm\" NORESIZE>"), q("chkNoResize=0")},
         "<FRAME SRC=\"a.htm\">"},
        {{q("TfFrame"), q("-l"), q("txtName=top"), q("cboScrolling=auto"), q("chkNoResize=1")},
         "<frame name=\"top\" scrolling=\"auto\" noresize>"},
        {{q("TfFrame"), q("-f"), q("-b"), q("/d/"), q("btnSource=/d/Sub/Page.HTM")},
         "<FRAME SRC=\"sub/page.htm\">"},
        {{q("TfFrameset"), q("txtCols=50%,*"), q("-p"), q("result")},
         "<FRAMESET COLS=\"50%,*\">\r\n\r\n</FRAMESET>"},
        {{q("TfFloatingFrame"), q("chkBorder=0"), q("txtSource=a.htm"), q("-p"), q("result")},
         "<IFRAME SRC=\"a.htm\" FRAMEBORDER=0></IFRAME>"},
        {{q("TfFloatingFrame"), q("-t"), q("<IFRAME SRC=a.htm>")}, "<IFRAME SRC=\"a.htm\" FRAMEBORDER=1>"},
        {{q("TfTable"), q("-l"), q("txtWidth=50%"), q("txtBorder=1"), q("-p"), q("result")},
         "<table border=1 width=\"50%\"></table>"},
        {{q("TfTable"), q("txtWidth=50"), q("cboAlign=CENTER")}, "<TABLE ALIGN=\"CENTER\" WIDTH=50>"},
        {{q("TfTable"), q("-t"), q("<TABLE BORDER=1 id=t WIDTH=9>"), q("txtBorder=")},
         "<TABLE id=t WIDTH=9>"},
        {{q("TfTableAttribute"), q("-t"), q("<TD NOWRAP ALIGN=left>"), q("chkNoWrap=0")},
         "<TD ALIGN=\"left\">"},
        {{q("TfTableAttribute"), q("-t"), q("<TD ALIGN=left>"), q("chkNoWrap=1")},
         "<TD ALIGN=\"left\" NOWRAP>"},
        {{q("TfTableAttribute"), q("SetKind=1"), q("txtColSpan=2"), q("txtHeight=10%"), q("-p"), q("result")},
         "<TH COLSPAN=2 HEIGHT=\"10%\"></TH>"},
        {{q("TfTableAttribute"), q("-b"), q("/d/"), q("btnImage=/d/img/Back.gif")},
         "<TD BACKGROUND=\"img/Back.gif\">"},
        // A browse button's file, lower-cased before it is made relative where the dialog asks so.
        {{q("TfTable"), q("-f"), q("-b"), q("/d/"), q("btnImage=/d/Img/Back.GIF")},
         "<TABLE BACKGROUND=\"img/Back.GIF\">"},
        {{q("TfScript"), q("-f"), q("-b"), q("/d/"), q("btnSource=/d/Js/A.JS")},
         "<SCRIPT LANGUAGE=\"JavaScript\" SRC=\"js/a.js\">\r\n<!--\r\n"},
        {{q("TfAnchor"), q("-f"), q("-b"), q("/d/"), q("btnSource=/d/Sub/Page.HTM")},
         "<A HREF=\"sub/page.htm\">"},
        {{q("TfFloatingFrame"), q("-f"), q("-b"), q("/d/"), q("btnSource=/d/Sub/Page.HTM")},
         "<IFRAME SRC=\"sub/page.htm\" FRAMEBORDER=1>"},
        {{q("TfTableRow"), q("cboVAlign=Top"), q("qvColorCombo=#808080"), q("-p"), q("result")},
         "<TR VALIGN=\"Top\" BGCOLOR=\"Gray\"></TR>"},
        {{q("TfImg"), q("txtSource=a b.gif"), q("txtWidth=1 onload=x")},
         "<IMG SRC=\"a b.gif\" WIDTH=\"1 onload=x\" BORDER=0>"},
    };
    // Some rows pin how a value is brought into range. TfHeading makes H3 of 3, takes 12 down to
    // H6 and keeps the loaded H2 when the field is empty. Colours turn into names where there is
    // one, #FFFFFF into White, unless ForceHexColor is on, when navy becomes #000080.
    for (const Case& c : cases) {
        const TagRun r = Tag(c.args);
        // The checks don't stop the loop, so one bad row doesn't hide those after it, and the
        // joined arguments tell which row it was.
        EXPECT_EQ(r.code, 0) << c.args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray(c.out)) << c.args.join(' ').toStdString();
    }
}

// The other direction: a tag goes in and the fields are read back. Entities are decoded on the
// way, so &quot; arrives as a plain quote, and a font size of -1 is split into the sign in cboSize
// and the 1 in txtSize.
TEST(TagDialogs, FieldsLoaded) {
    // Attributes a tag lacks matter as well. An image without BORDER leaves txtBorder empty rather
    // than 0, so writing it back adds nothing, while an IFRAME without FRAMEBORDER has chkBorder
    // ticked, and only FRAMEBORDER=0 clears it.
    struct Case {
        QStringList args;
        // Just the lines a row is about; the tool may print more fields, and those are not checked
        // here.
        QStringList lines;
    } cases[] = {
        {{q("TfFont"), q("-t"), q("<FONT SIZE=\"-1\">")}, {q("cboSize=-"), q("txtSize=1")}},
        {{q("TfComment"), q("-t"), q("<!-- x -->")}, {q("memComment= x ")}},
        {{q("TfImg"), q("-t"), q("<IMG SRC=\"a.gif\" ALT=\"say &quot;hi&quot; &lt;b&gt;\">")},
         {q("txtAlt=say \"hi\" <b>")}},
        {{q("TfImg"), q("-t"), q("<IMG DYNSRC=a.avi LOOP=\"INFINITE\" CONTROLS>")},
         {q("chkDynControls=1"), q("chkDynInfinite=1"), q("txtBorder=")}},
        {{q("TfImg"), q("-t"), q("<IMG DYNSRC=a.avi LOOP=4>")}, {q("chkDynInfinite=0"), q("txtDynLoop=4")}},
        // LOOP is read as the attribute it is, however it is written.
        {{q("TfBGSound"), q("-t"), q("<BGSOUND SRC=a.wav LOOP=\"INFINITE\">")}, {q("chkInfinite=1")}},
        {{q("TfMarquee"), q("-t"), q("<marquee loop = infinite>")}, {q("chkInfinite=1")}},
        {{q("TfImg"), q("-t"), q("<IMG DYNSRC=a.avi LOOPDELAY=2 LOOP=infinite>")},
         {q("chkDynInfinite=1"), q("txtDynLoopDelay=2")}},
        {{q("TfBGSound"), q("-t"), q("<BGSOUND SRC=a.wav LOOP=\"7\">")},
         {q("chkInfinite=0"), q("txtLoop=7")}},
        {{q("TfHeading"), q("-t"), q("<h4>")}, {q("cboHeading=4")}},
        {{q("TfAnchor"), q("-t"), q("<A HREF=\"x.htm\">")}, {q("cboURL=x.htm")}},
        {{q("TfBody"), q("-t"), q("<BODY BGPROPERTIES=FIXED>")}, {q("chkFixedBG=1")}},
        {{q("TfFloatingFrame"), q("-t"), q("<IFRAME SRC=a.htm>")}, {q("chkBorder=1")}},
        {{q("TfFloatingFrame"), q("-t"), q("<IFRAME FRAMEBORDER=0>")}, {q("chkBorder=0")}},
    };
    for (const Case& c : cases) {
        // The request for the fields goes last here, so the rows hold only the dialog and the tag.
        const TagRun r = Tag(c.args + QStringList{q("-p"), q("fields")});
        const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
        // Whole lines are compared, so chkDynInfinite=1 can't pass for chkInfinite=1.
        for (const QString& l : c.lines)
            EXPECT_TRUE(lines.contains(l)) << c.args.join(' ').toStdString() << " " << l.toStdString();
    }
}

// The values hold quotes and a less-than sign in escaped form. Loading decodes them and writing
// escapes them again, so a step done twice or left out would show, for example as &amp;lt; in the
// ALT text.
TEST(TagDialogs, RoundTrips) {
    // A written tag loads back into the same fields and is written the same.
    const QStringList tags = {q("<IMG SRC=\"a b.gif\" ALT=\"1 &lt; 2 &quot;q&quot;\" WIDTH=3 BORDER=0>"),
                              q("<A HREF=\"x.htm?a=&quot;1&quot;\" TARGET=\"_top\" NAME=\"n\">"),
                              q("<FONT SIZE=\"+1\" FACE=\"Times New Roman\" COLOR=\"Red\">")};
    // Matched to tags by position. The loop counts by tags, so a tag added above needs its dialog
    // here, or the index runs past the end of this array.
    const char* dialogs[] = {"TfImg", "TfAnchor", "TfFont"};
    for (int i = 0; i < tags.size(); ++i) {
        const TagRun r = Tag({q(dialogs[i]), q("-t"), tags[i]});
        // This holds only for tags already in the dialog's own style, such as WIDTH=3 bare and SRC
        // quoted. TextsBuilt has the rows where the style changes, such as SIZE=+2 becoming
        // SIZE="+2".
        EXPECT_EQ(QString::fromUtf8(r.out), tags[i]);
    }
}

// Every dialog that edits a tag's attributes loads a tag that names all of
// them and writes it back unchanged, what it does not know included; the
// fields it loaded, set on a dialog of its own, make the same attributes in
// a new tag, in the order it writes them.
TEST(TagDialogs, EveryDialogWritesBackTheTagItLoaded) {
    struct Case {
        // A dialog may have several rows, for tags that take different ways through it: TfImg with
        // a counted LOOP and with LOOP=INFINITE, or TfMeta with a URL attribute and with the URL
        // inside the content.
        const char* dialog;
        // Must be in the quoting and case the dialog writes itself, since the same text is both
        // the input and the expected output of the first check.
        const char* tag;
        // What the new dialog makes of the fields alone. It differs from tag where no field
        // carries something over: id, class and onclick are gone, BASEFONT comes back as FONT and
        // TH as TD. Attributes also fall into the dialog's own order, so BORDER=0 moves ahead of
        // DYNSRC, and dialogs with an end tag add it.
        const char* fresh;
    } cases[] = {
        {"TfFont", "<FONT SIZE=\"+2\" FACE=\"Arial\" COLOR=\"Red\" id=f>",
         "<FONT SIZE=\"+2\" FACE=\"Arial\" COLOR=\"Red\"></FONT>"},
        {"TfFont", "<BASEFONT SIZE=\"3\">", "<FONT SIZE=\"3\"></FONT>"},
        {"TfParagraph", "<P ALIGN=\"center\" class=x>", "<P ALIGN=\"center\">"},
        {"TfHeading", "<H3 ALIGN=\"CENTER\">", "<H3 ALIGN=\"CENTER\">"},
        {"TfBreak", "<BR CLEAR=\"All\">", "<BR CLEAR=\"All\">"},
        {"TfComment", "<!-- a note -->", "<!-- a note -->"},
        {"TfHorzRule", "<HR ALIGN=\"CENTER\" SIZE=\"3\" WIDTH=\"50%\" COLOR=\"RED\" NOSHADE>",
         "<HR ALIGN=\"CENTER\" SIZE=\"3\" WIDTH=\"50%\" COLOR=\"RED\" NOSHADE>"},
        {"TfBody",
         "<BODY BACKGROUND=\"bg.gif\" BGCOLOR=\"White\" TEXT=\"Navy\" LINK=\"Blue\" VLINK=\"Purple\" "
         "ALINK=\"Red\" LEFTMARGIN=4 TOPMARGIN=2 BGPROPERTIES=\"FIXED\">",
         "<BODY BACKGROUND=\"bg.gif\" BGCOLOR=\"White\" TEXT=\"Navy\" LINK=\"Blue\" VLINK=\"Purple\" "
         "ALINK=\"Red\" LEFTMARGIN=4 TOPMARGIN=2 BGPROPERTIES=\"FIXED\">\r\n\r\n\r\n</BODY>"},
        {"TfMeta",
         "<META HTTP-EQUIV=\"Expires\" CONTENT=\"Tue, 01 Jan 2030 08:00:00 GMT\" NAME=\"Keywords\" "
         "URL=\"next.htm\">",
         "<META HTTP-EQUIV=\"Expires\" CONTENT=\"Tue, 01 Jan 2030 08:00:00 GMT\" NAME=\"Keywords\" "
         "URL=\"next.htm\">"},
        // The refresh form the dialog's own note gives: its URL is the content's.
        {"TfMeta", "<META HTTP-EQUIV=\"Refresh\" CONTENT=\"5; URL=next.htm\">",
         "<META HTTP-EQUIV=\"Refresh\" CONTENT=\"5; URL=next.htm\">"},
        {"TfAnchor", "<A HREF=\"x.htm#top\" TARGET=\"_top\" NAME=\"n\" onclick=\"f()\">",
         "<A HREF=\"x.htm#top\" TARGET=\"_top\" NAME=\"n\"></A>"},
        {"TfImg",
         "<IMG SRC=\"a.gif\" WIDTH=10 HEIGHT=20 HSPACE=1 VSPACE=2 BORDER=0 ALIGN=\"Left\" LOWSRC=\"low.gif\" "
         "ALT=\"A picture\" USEMAP=\"#m\" ISMAP DYNSRC=\"a.avi\" LOOP=3 LOOPDELAY=5 START=MOUSEOVER "
         "CONTROLS>",
         "<IMG SRC=\"a.gif\" WIDTH=10 HEIGHT=20 HSPACE=1 VSPACE=2 BORDER=0 ALIGN=\"Left\" LOWSRC=\"low.gif\" "
         "ALT=\"A picture\" USEMAP=\"#m\" ISMAP DYNSRC=\"a.avi\" LOOP=3 LOOPDELAY=5 START=MOUSEOVER "
         "CONTROLS>"},
        {"TfImg", "<IMG DYNSRC=\"a.avi\" LOOP=INFINITE START=FILEOPEN BORDER=0>",
         "<IMG BORDER=0 DYNSRC=\"a.avi\" LOOP=INFINITE START=FILEOPEN>"},
        {"TfTable",
         "<TABLE CELLSPACING=2 CELLPADDING=3 BORDER=1 ALIGN=\"Center\" VALIGN=\"Top\" BGCOLOR=\"Silver\" "
         "BACKGROUND=\"t.gif\" WIDTH=\"80%\">",
         "<TABLE CELLSPACING=2 CELLPADDING=3 BORDER=1 ALIGN=\"Center\" VALIGN=\"Top\" BGCOLOR=\"Silver\" "
         "BACKGROUND=\"t.gif\" WIDTH=\"80%\"></TABLE>"},
        {"TfTableAttribute",
         "<TH ALIGN=\"Left\" VALIGN=\"Middle\" BGCOLOR=\"Yellow\" COLSPAN=2 ROWSPAN=3 BACKGROUND=\"c.gif\" "
         "WIDTH=40 HEIGHT=\"10%\" NOWRAP>",
         "<TD ALIGN=\"Left\" VALIGN=\"Middle\" BGCOLOR=\"Yellow\" COLSPAN=2 ROWSPAN=3 BACKGROUND=\"c.gif\" "
         "WIDTH=40 HEIGHT=\"10%\" NOWRAP></TD>"},
        {"TfTableRow", "<TR ALIGN=\"Right\" VALIGN=\"Bottom\" BGCOLOR=\"Gray\">",
         "<TR ALIGN=\"Right\" VALIGN=\"Bottom\" BGCOLOR=\"Gray\"></TR>"},
        {"TfFrame",
         "<FRAME NAME=\"main\" SRC=\"main.htm\" MARGINHEIGHT=4 MARGINWIDTH=5 FRAMESPACING=2 "
         "FRAMEBORDER=\"No\" SCROLLING=\"Auto\" NORESIZE>",
         "<FRAME NAME=\"main\" SRC=\"main.htm\" MARGINHEIGHT=4 MARGINWIDTH=5 FRAMESPACING=2 "
         "FRAMEBORDER=\"No\" SCROLLING=\"Auto\" NORESIZE>"},
        {"TfFrameset", "<FRAMESET COLS=\"50%,*\" ROWS=\"20%,*\" FRAMESPACING=3 FRAMEBORDER=\"Yes\">",
         "<FRAMESET COLS=\"50%,*\" ROWS=\"20%,*\" FRAMESPACING=3 FRAMEBORDER=\"Yes\">\r\n\r\n</FRAMESET>"},
        {"TfFloatingFrame",
         "<IFRAME NAME=\"f\" SRC=\"f.htm\" WIDTH=300 HEIGHT=200 MARGINHEIGHT=4 MARGINWIDTH=5 ALIGN=LEFT "
         "FRAMEBORDER=0 SCROLLING=\"No\">",
         "<IFRAME NAME=\"f\" SRC=\"f.htm\" WIDTH=300 HEIGHT=200 MARGINHEIGHT=4 MARGINWIDTH=5 ALIGN=LEFT "
         "FRAMEBORDER=0 SCROLLING=\"No\"></IFRAME>"},
        {"TfMarquee",
         "<MARQUEE ALIGN=\"Top\" HEIGHT=\"20%\" WIDTH=\"50%\" BGCOLOR=\"Aqua\" SCROLLAMOUNT=5 BEHAVIOR=Slide "
         "SCROLLDELAY=90 DIRECTION=\"Right\" HSPACE=1 VSPACE=2 LOOP=4>",
         "<MARQUEE ALIGN=\"Top\" HEIGHT=\"20%\" WIDTH=\"50%\" BGCOLOR=\"Aqua\" SCROLLAMOUNT=5 BEHAVIOR=Slide "
         "SCROLLDELAY=90 DIRECTION=\"Right\" HSPACE=1 VSPACE=2 LOOP=4></MARQUEE>"},
        {"TfMarquee", "<MARQUEE HSPACE=0 VSPACE=0 LOOP=INFINITE>",
         "<MARQUEE HSPACE=0 VSPACE=0 LOOP=INFINITE></MARQUEE>"},
        {"TfBGSound", "<BGSOUND SRC=\"a.wav\" LOOP=3>", "<BGSOUND SRC=\"a.wav\" LOOP=3>"},
        {"TfBGSound", "<BGSOUND SRC=\"a.wav\" LOOP=INFINITE>", "<BGSOUND SRC=\"a.wav\" LOOP=INFINITE>"},
        {"TfScript", "<SCRIPT LANGUAGE=\"VBScript\" SRC=\"s.vbs\" RUNAT=\"server\">",
         "<SCRIPT LANGUAGE=\"VBScript\" SRC=\"s.vbs\" RUNAT=\"server\">\r\n<!--\r\n\r\n//-->\r\n</SCRIPT>"},
        {"TfEmbed", "<EMBED SRC=\"a.mid\" WIDTH=100 HEIGHT=50 BORDER=0 ALIGN=\"MIDDLE\">",
         "<EMBED SRC=\"a.mid\" WIDTH=100 HEIGHT=50 BORDER=0 ALIGN=\"MIDDLE\">"},
    };
    for (const Case& c : cases) {
        const QString tag = q(c.tag);
        // No field is set here, so loading and writing alone must not change a byte.
        EXPECT_EQ(Tag({q(c.dialog), q("-t"), tag}).out, QByteArray(c.tag)) << c.tag;
        QStringList fields;
        // Each printed line is a Field=value setting that can be handed straight back to the tool.
        // The newline at the end of the output leaves an empty last piece, which is skipped
        // because it is no setting.
        for (const QByteArray& line : Tag({q(c.dialog), q("-t"), tag, q("-p"), q("fields")}).out.split('\n'))
            if (!line.isEmpty()) fields << QString::fromUtf8(line);
        // Fields printed as empty, like txtBorder=, are passed on too, and so override what a new
        // dialog would start with. Nothing of the tag itself reaches this run, so an attribute
        // that loading failed to put in a field is missing from the output.
        EXPECT_EQ(Tag(QStringList{q(c.dialog)} + fields + QStringList{q("-p"), q("result")}).out,
                  QByteArray(c.fresh))
            << c.tag;
    }
    // With lower-case file names, files are written lower-cased but for a
    // link within the page.
    const char* lowered[][3] = {
        {"TfImg", "<IMG SRC=\"Pics/A.GIF\" LOWSRC=\"Low.GIF\" DYNSRC=\"Clip.AVI\" LOOP=2>",
         "<IMG SRC=\"pics/a.gif\" LOWSRC=\"Low.GIF\" DYNSRC=\"clip.avi\" LOOP=2>"},
        {"TfAnchor", "<A HREF=\"Page.HTM\">", "<A HREF=\"page.htm\">"},
        {"TfAnchor", "<A HREF=\"#Top\">", "<A HREF=\"#Top\">"},
        {"TfBGSound", "<BGSOUND SRC=\"Tune.WAV\">", "<BGSOUND SRC=\"tune.wav\">"},
        {"TfFrame", "<FRAME SRC=\"Main.HTM\">", "<FRAME SRC=\"Main.HTM\">"},
    };
    // Two other values keep their case besides the link: LOWSRC of an image and SRC of a frame.
    // For the frame this goes for a loaded tag only, as its browse button does lower-case the
    // file, giving sub/page.htm in TextsBuilt.
    for (auto [dialog, tag, out] : lowered)
        EXPECT_EQ(Tag({q(dialog), q("-f"), q("-t"), q(tag)}).out, QByteArray(out)) << tag;
}

// The columns share 100 percent by whole-number division and the last takes the rest as a star:
// 100 / 6 is 16, so six columns are five times 16% and a star that covers the remaining 20.
TEST(TagDialogs, FrameWizardCounts) {
    struct {
        // One number for each column, telling how many frames it is split into; 2,1 in TextsBuilt
        // gives two columns, the first with two frames. Here they are all 1, so just the count of
        // columns changes.
        const char* divide;
        const char* cols;
    } cases[] = {{"1,1,1", "33%,33%,*"},
                 {"1,1,1,1,1,1", "16%,16%,16%,16%,16%,*"},
                 {"1,1,1,1,1,1,1,1", "12%,12%,12%,12%,12%,12%,12%,*"}};
    for (auto c : cases) {
        const TagRun r =
            Tag({q("TfFrameWizard"), q("layout=columns"), QStringLiteral("divide=%1").arg(q(c.divide))});
        // Only the outer FRAMESET tag is compared, as the frames inside it are covered by
        // TextsBuilt.
        EXPECT_TRUE(r.out.startsWith(QByteArray("<FRAMESET ROWS=\"100%\" COLS=\"") + c.cols + "\">"))
            << c.divide;
    }
    // A zero, an empty entry and a 10: one value on each side of the range from 1 to 9, and one
    // that is no number.
    for (const char* bad : {"0,1", ",1", "10,1"}) {
        const TagRun r = Tag({q("TfFrameWizard"), QStringLiteral("divide=%1").arg(q(bad))});
        // The wizard refuses the whole list for one bad entry, even though the 1 after it is good.
        EXPECT_EQ(r.code, 1) << bad;
        EXPECT_EQ(r.err, QByteArray("Please enter a number between 1 and 9\n")) << bad;
    }
}

// Row 4 gets an x, is cut off by rows=2 and is made again by rows=5. The settings must be applied
// in the order given for this to mean anything.
TEST(TagDialogs, TableWizardRowsComeBackFresh) {
    const TagRun r =
        Tag({q("TfTableWizard"), q("rows=5"), q("cell=4,1,x"), q("rows=2"), q("rows=5"), q("rows=abc")});
    // A count that is no number counts as 1.
    EXPECT_EQ(r.out, QByteArray("<TABLE BORDER=0>\r\n<TR>\r\n\t<TD> </TD>\r\n</TR>\r\n</TABLE>"));
    // The same steps without the last one. The run above ends with a single row, so it couldn't
    // show whether the x came back in row 4.
    const TagRun again = Tag({q("TfTableWizard"), q("rows=5"), q("cell=4,1,x"), q("rows=2"), q("rows=5")});
    // The markup around the cells has no small x, so a match could only be the old cell text.
    EXPECT_FALSE(again.out.contains("x"));
    // All five rows are there again, each with one blank cell, so the x is not missing merely
    // because its row is.
    EXPECT_EQ(again.out.count("<TD> </TD>"), 5);
}

// Code 1 means that the dialog turned the fields down, with its message on the error stream and no
// text on the output, so a caller can't take half a tag for a result.
TEST(TagDialogs, RefusedOk) {
    const TagRun r = Tag({q("TfImg"), q("txtAlt=x")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, QByteArray("Please select an image.\n"));
    EXPECT_TRUE(r.out.isEmpty());
    // Code 2 stands apart from a refusal: the field doesn't exist in this dialog, so the call
    // itself is wrong.
    EXPECT_EQ(Tag({q("TfImg"), q("nosuch=1")}).code, 2);
    // A new script dialog starts with JavaScript, so the language has to be emptied before neither
    // a language nor a source is left.
    const TagRun script = Tag({q("TfScript"), q("cboLanguage=")});
    EXPECT_EQ(script.code, 1);
    EXPECT_EQ(script.err, QByteArray("Please select either a language or a source.\n"));
}

// Works on the dialog object itself, not through the tool, so that it can look at the fields
// between one setting and the next.
TEST(TagDialogs, AutoSizeFromTheChosenFile) {
    pennwick_test::Sandbox box;
    // A 10 x 10 GIF on a 100 x 100 screen.
    QByteArray gif("GIF89a\x64\x00\x64\x00\x00\x00\x00,\x00\x00\x00\x00\x0a\x00\x0a\x00\x00\x02\x00;", 27);
    // The screen size is 0x64, or 100, each way, and the image after the comma is 0x0a, or 10. A
    // width of 10 thus proves that the image's own size was read. The capital P in Pics is for the
    // lower-casing check below.
    const QString file = box.write(q("Pics/A.gif"), gif);
    // Has to come before btnSource is set, since choosing the file is what fills in the size.
    SetUseImageLibForSize(false);
    auto dialog = MakeTagDialog(q("TfImg"));
    // Both base folders in this test end in a slash; the path below the folder is what goes into
    // the tag.
    dialog->BaseFolder = box.path() + q("/");
    dialog->lowerCaseFiles = true;
    // One setting does two jobs: it fills txtWidth from the file and writes the relative name into
    // txtSource.
    dialog->Set(q("btnSource"), file);
    EXPECT_EQ(dialog->Value(q("txtWidth")), q("10"));
    // The sandbox path is taken off and the rest lower-cased, so Pics/A.gif becomes pics/a.gif.
    EXPECT_EQ(dialog->Value(q("txtSource")), q("pics/a.gif"));
    // A new base folder writes the same file anew.
    dialog->Set(q("SetBaseFolder"), box.path() + q("/Pics/"));
    EXPECT_EQ(dialog->Value(q("txtSource")), q("a.gif"));
}

}  // namespace
