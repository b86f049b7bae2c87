// The link property sheet's General page.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTabWidget>

#include "fixture.h"
#include "link_properties.h"
#include "link_view.h"
#include "node.h"

using namespace lorvish;
using lorvish::test::onDialog;
using lorvish::test::Program;
using lorvish::test::Site;

namespace {

TEST(GeneralPage, Kbytes) {
    struct Case {
        unsigned long long size;
        const char* text;
    };
    for (const Case c : {Case{1, "1"}, Case{1024, "1"}, Case{1025, "2"}, Case{0, ""}})
        EXPECT_EQ(KbytesText(c.size).toStdString(), c.text) << c.size;
}

TEST(GeneralPage, WhatALinkShows) {
    CNode plain;
    plain.SetUrl("http://h/a.html", nullptr);
    plain.setLocalFile("/srv/a.html");
    plain.setContentType(std::string("text/html"));
    FileStatus fs;
    fs.regular = true;
    fs.size = 1025;
    fs.modified = 315626635;  // a fixed time; its text depends on the zone
    plain.setFileStatus(fs);
    GeneralFields g = DescribeLink(plain);
    EXPECT_EQ(g.label.toStdString(), "(none)");
    EXPECT_EQ(g.kbytes.toStdString(), "2");
    EXPECT_EQ(g.type.toStdString(), "text/html");
    EXPECT_EQ(g.modified.size(), 25);  // "Www Mmm dd hh:mm:ss yyyy" and the line break
    EXPECT_TRUE(g.modified.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(g.documentEnabled);
    EXPECT_TRUE(g.states.empty());

    CNode unknown;
    unknown.SetUrl("http://h/b.html", nullptr);
    EXPECT_EQ(DescribeLink(unknown).kbytes.toStdString(), "?");

    CNode brokenExternal;
    brokenExternal.SetUrl("http://far/x.html", nullptr);
    brokenExternal.setLocalFile("/tmp/body");
    brokenExternal.setContentType(std::string("text/html"));
    brokenExternal.setFlags(kError | kExternal | kForbidden);
    g = DescribeLink(brokenExternal);
    EXPECT_TRUE(g.fileName.isEmpty());
    EXPECT_TRUE(g.type.isEmpty());
    EXPECT_FALSE(g.documentEnabled);
    // Broken wins over forbidden; external is shown on its own.
    ASSERT_EQ(g.states.size(), 2u);
    EXPECT_EQ(g.states[0].first.toStdString(), "BROKEN_ICON");
    EXPECT_EQ(g.states[1].first.toStdString(), "EXTERNAL_ICON");

    CNode brokenLocal;
    brokenLocal.SetUrl("http://h/gone.html", nullptr);
    brokenLocal.setLocalFile("/srv/gone.html");
    brokenLocal.setFlags(kError);
    EXPECT_EQ(DescribeLink(brokenLocal).fileName.toStdString(), "/srv/gone.html");
}

TEST(GeneralPage, AltEnterOpensTheSheetOnTheSelectedLink) {
    Site site;
    site.put("index.html", "<a href=a.html>Page A</a>");
    site.put("a.html", "<title>A</title>");
    Program p;
    ASSERT_TRUE(p.shownExpanded(site.root()));
    QString caption, label;
    onDialog<LinkProperties>(p, [&](LinkProperties* d) {
        caption = d->windowTitle();
        label = d->findChild<QLineEdit*>(QStringLiteral("Label"))->text();
        d->accept();
    });
    LinkTreeModel& m = p.frame->links()->model();
    p.frame->links()->selectItem(m.rows()[1]);
    p.frame->links()->outline()->setFocus();
    p.frame->action(kProperties)->trigger();
    EXPECT_EQ(caption.toStdString(), "Properties for a.html");
    EXPECT_EQ(label.toStdString(), "Page A");
}

}  // namespace
