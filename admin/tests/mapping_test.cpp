// The Mapping page: its model on a temporary store with the server's default
// tree, the page in a sheet under the offscreen platform, and a save through
// a registry agent that dies half way.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <memory>

#include "admin/core/engines.h"
#include "admin/core/reglayer.h"
#include "admin/pages/logging_page.h"
#include "admin/pages/mapping_page.h"
#include "admin/pages/sheet.h"
#include "admin/tests/sheet_helpers.h"
#include "admin/tests/test_store.h"
#include "platform/ui/prompt.h"

using namespace pelgrant;
using namespace winreg;
using pelgrant_test::Prompts;
using pelgrant_test::Store;
namespace ui = talvern::ui;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Reduces the entries to plain pairs that gtest can compare and print. The order is kept, so the
// expectations check the sorting too.
Entries Shown(const std::vector<MapEntry>& entries) {
    Entries out;
    for (const MapEntry& e : entries) out.emplace_back(e.key, e.value);
    return out;
}

// A map's value as stored, or none.
std::optional<std::string> Stored(const Store& s, const char* map, const char* name) {
    // A missing key and a missing value both come back as none, so a test cannot tell them apart
    // here. An empty name reads the key's unnamed value.
    Key key;
    std::string text;
    if (key.open(s.root(), map) != ERROR_SUCCESS || key.queryString(name, text) != ERROR_SUCCESS)
        return std::nullopt;
    return text;
}

// The default tree with a second identity "/sales" and document entries of
// it, of the main identity and of a look-alike path.
void SeedIdentities(const Store& s) {
    Key prefixes, docs;
    // ASSERT returns from this helper and not from the test that called it, so the test runs on
    // with whatever was seeded by then.
    ASSERT_EQ(ERROR_SUCCESS, prefixes.open(s.root(), "MultiHome\\URLPrefix", KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, prefixes.setString("V_00000001", "/sales"));
    ASSERT_EQ(ERROR_SUCCESS, docs.open(s.root(), "DocMap", KEY_ALL_ACCESS));
    for (const auto& [name, folder] : Entries{{"/sales", "/srv/sales"},
                                              {"/sales/x", "/srv/x"},
                                              {"/salesman", "/srv/man"},
                                              {"/docs", "/srv/docs"}})
        ASSERT_EQ(ERROR_SUCCESS, docs.setString(name, folder));
    // Called after the prefix is written, because the scopes of LoadMap go by the prefixes loaded
    // last. Without it "/sales" would not yet count as an identity's.
    LoadUrlPrefixes(s.root());
}

TEST(MappingMaps, ScopesListAndSaveTheirOwnEntries) {
    Store s;
    SeedIdentities(s);
    // The "/" entry comes from the default tree, the other four from SeedIdentities.
    const Entries all{{"/", "docroot"},
                      {"/docs", "/srv/docs"},
                      {"/sales", "/srv/sales"},
                      {"/sales/x", "/srv/x"},
                      {"/salesman", "/srv/man"}};
    EXPECT_EQ(all, Shown(LoadMap(s.root(), "DocMap", std::nullopt)));
    // An identity's entries without its prefix; "/salesman" is not under "/sales".
    EXPECT_EQ((Entries{{" <default>", "/srv/sales"}, {"/x", "/srv/x"}}),
              Shown(LoadMap(s.root(), "DocMap", std::string("/sales"))));
    // An identity without a prefix: what lies under no identity's prefix.
    EXPECT_EQ((Entries{{"/", "docroot"}, {"/docs", "/srv/docs"}, {"/salesman", "/srv/man"}}),
              Shown(LoadMap(s.root(), "DocMap", std::string())));

    // Only the entries of the "/sales" scope are replaced. " <default>" goes back to "/sales" and
    // "/y" becomes "/sales/y"; "/sales/x" is not in the new list and so is removed, while
    // "/salesman" stays.
    SaveMap(s.root(), "DocMap", std::string("/sales"), {{" <default>", "/srv/s2"}, {"/y", "/srv/y"}});
    EXPECT_EQ((Entries{{"/", "docroot"},
                       {"/docs", "/srv/docs"},
                       {"/sales", "/srv/s2"},
                       {"/sales/y", "/srv/y"},
                       {"/salesman", "/srv/man"}}),
              Shown(LoadMap(s.root(), "DocMap", std::nullopt)));

    // The whole map is written anew, its unnamed value included.
    SaveMap(s.root(), "TypeMap", std::nullopt, {{" <default>", "text/x-plain"}, {".vx", "wwwserver/isapi"}});
    EXPECT_EQ((Entries{{" <default>", "text/x-plain"}, {".vx", "wwwserver/isapi"}}),
              Shown(LoadMap(s.root(), "TypeMap", std::nullopt)));
    // " <default>" is just the name shown in the list; in the registry the entry is the key's
    // value with the empty name.
    EXPECT_EQ("text/x-plain", Stored(s, "TypeMap", ""));
}

TEST(MappingMaps, MissingKeyFails) {
    Store s;
    // Map 1 is the one stored under RedirMap, as the error text below confirms. A missing key has
    // to be reported and must not pass for an empty map.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKey(s.root(), "RedirMap"));
    MappingModel m;
    try {
        m.showMap(s.root(), 1);
        FAIL();
    } catch (const RegError& e) {
        EXPECT_EQ("Failed to open key RedirMap", e.text());
    }
    EXPECT_TRUE(m.entries().empty());
}

TEST(MappingModel, KeyAndValueChecks) {
    // A URL key has to start with a slash and hold no colon or drive path. A folder value may
    // begin with the lone letter "C", but "C:" is refused. In map 3 a typed "cgi-bin" is refused
    // although the default tree stores that very value, so the check applies to edits and not to
    // what was loaded.
    struct Case {
        std::size_t map;
        bool key;  // else the value field
        const char* text;
        const char* refused;  // null: taken
    } cases[] = {
        {kDocuments, true, "C:\\x", kUrlNotPhysical},
        {kDocuments, true, "docs", kUrlIncomplete},
        {1, true, "http://x/", kUrlNotPhysical},
        {1, true, "x/y", kUrlIncomplete},
        {1, true, "/a:b", kUrlNotPhysical},
        {5, true, "html", nullptr},
        {kDocuments, false, "C", nullptr},
        {kDocuments, false, "C:", kDirectoryValue},
        {kDocuments, false, "/srv/www/", nullptr},
        {3, false, "cgi-bin", kDirectoryValue},
        {kAssociations, false, "x", kProgramValue},
        {kAssociations, false, "/usr/lib/talvern/Vexil.so", nullptr},
        {1, false, "http://elsewhere/", nullptr},
    };
    Store s;
    for (const Case& c : cases) {
        // A fresh model for each row, so no text or selection carries over from the row before.
        MappingModel m;
        m.showMap(s.root(), c.map);
        auto refused = c.key ? m.keyEdited(c.text) : m.valueEdited(c.text);
        EXPECT_EQ(c.refused ? std::optional<std::string>(c.refused) : std::nullopt, refused) << c.text;
        // A refused text is not kept: the field is empty afterwards, while a text that is taken
        // stays as typed.
        EXPECT_EQ(c.refused ? "" : c.text, c.key ? m.keyText() : m.valueText()) << c.text;
    }
}

TEST(MappingModel, ProtectedEntriesTypedKeysAndLocks) {
    Store s;
    MappingModel m;
    m.showMap(s.root(), kDocuments);
    m.select(0);
    EXPECT_EQ("/", m.keyText());
    // The root entry can be looked at but not deleted, and its key field goes by another label
    // while it is selected.
    EXPECT_FALSE(m.controls().remove);
    EXPECT_EQ(kRootLabel, m.controls().keyLabel);

    // A typed key equal to an entry's (without case) selects it: no second entry.
    m.showMap(s.root(), 3);
    ASSERT_EQ(1u, m.entries().size());
    m.keyEdited("/CGI-BIN");
    EXPECT_EQ(0, m.selected());
    EXPECT_EQ("cgi-bin", m.valueText());
    // The fields now show the entry unchanged, so there is nothing to add or replace; deleting it
    // is possible.
    EXPECT_FALSE(m.controls().add);
    EXPECT_FALSE(m.controls().replace);
    EXPECT_TRUE(m.controls().remove);
    // Typing on: the shown value goes with the selection.
    m.keyEdited("/cgi");
    EXPECT_EQ(-1, m.selected());
    EXPECT_EQ("", m.valueText());

    // Two characters are too short for a folder; three are enough.
    m.keyEdited("/new");
    m.valueEdited("/x");
    EXPECT_FALSE(m.controls().add);
    m.valueEdited("/x/");
    ASSERT_TRUE(m.controls().add);
    // add returns the text of a refusal, or none when the entry was taken. On success it also
    // clears the key field, as checked below.
    EXPECT_EQ(std::nullopt, m.add());
    EXPECT_EQ((Entries{{"/cgi-bin", "cgi-bin"}, {"/new", "/x/"}}), Shown(m.entries()));
    EXPECT_EQ("", m.keyText());
    // While modified no other map can be shown.
    for (bool enabled : m.controls().buttons) EXPECT_FALSE(enabled);
    EXPECT_TRUE(m.save(s.root()));
    // Read straight from the registry, so it shows what save wrote and not what the model still
    // holds.
    EXPECT_EQ("/x/", Stored(s, "ShellExeMap", "/new"));
    // After the save the model no longer counts as modified, so the other maps can be chosen
    // again.
    EXPECT_TRUE(m.controls().buttons[1]);

    // The unnamed value of another map keeps its key and cannot be deleted.
    m.showMap(s.root(), 5);
    m.select(0);
    ASSERT_EQ(kDefaultEntry, m.keyText());
    EXPECT_FALSE(m.controls().keyEnabled);
    EXPECT_FALSE(m.controls().remove);
    // With the key locked, changing the value alone is enough to allow Replace.
    m.valueEdited("text/x-other");
    EXPECT_TRUE(m.controls().replace);
}

TEST(MappingModel, IdentityModeRefusesReservedPrefixesAndOtherMaps) {
    Store s;
    SeedIdentities(s);
    Key prefixes;
    ASSERT_EQ(ERROR_SUCCESS, prefixes.open(s.root(), "MultiHome\\URLPrefix", KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, prefixes.setString("V_00000002", "/support"));
    // SeedIdentities loaded the prefixes before "/support" was written, so they have to be loaded
    // again for it to be known as another identity's.
    LoadUrlPrefixes(s.root());
    MappingModel m(std::string("/sales"));
    m.showMap(s.root(), kDocuments);
    // With an identity, just the maps at positions 0, 2 and 3 can be chosen.
    const std::array<bool, kMapCount> buttons{true, false, true, true, false, false, false};
    EXPECT_EQ(buttons, m.controls().buttons);
    m.keyEdited("/support/faq");
    m.valueEdited("/srv/faq/");
    // Both fields are taken as typed, since each is well formed by itself. The clash with another
    // identity's prefix is found when the entry is added, and the refusal leaves the model
    // unmodified.
    EXPECT_EQ(std::optional<std::string>(kReservedPrefix), m.add());
    EXPECT_FALSE(m.modified());
}

// The ASP engine's settings, a virtual root and its document entry.
void SeedAsp(const Store& s) {
    Key params, roots, docs;
    ASSERT_EQ(ERROR_SUCCESS, params.create(HKEY_LOCAL_MACHINE, kAspParameters));
    ASSERT_EQ(ERROR_SUCCESS, params.setString("DefaultScriptLanguage", "VBScript"));
    ASSERT_EQ(ERROR_SUCCESS, roots.create(HKEY_LOCAL_MACHINE, kVirtualRoots));
    ASSERT_EQ(ERROR_SUCCESS, roots.setString("/docs", "/srv/docs,,5"));
    ASSERT_EQ(ERROR_SUCCESS, docs.open(s.root(), "DocMap", KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, docs.setString("/docs/", "/srv/docs/"));
    ASSERT_EQ(ERROR_SUCCESS, docs.setString("/plain/", "/srv/plain/"));
}

Entries Roots() {
    Key roots;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(ERROR_SUCCESS, roots.open(HKEY_LOCAL_MACHINE, kVirtualRoots));
    Entries out;
    for (const std::string& name : roots.valueNames()) {
        std::string text;
        roots.queryString(name, text);
        out.emplace_back(name, text);
    }
    return out;
}

TEST(MappingModel, VirtualRootNames) {
    Store s;
    SeedIdentities(s);
    // The root's name is the path without its trailing slash, with an identity's prefix moved
    // behind a comma: "/sales/x/" gives "/x,sales" and "/sales/" gives "/,sales". "/salesman/"
    // merely begins with the same letters and keeps its path. In an identity's own model the path
    // has no prefix, yet "/x/" under "/sales" gives the same "/x,sales".
    struct Case {
        std::optional<std::string> identity;
        const char* path;
        const char* name;
    } cases[] = {
        {std::nullopt, "/shop/", "/shop"},
        {std::nullopt, "/", "/"},
        {std::nullopt, "/sales/x/", "/x,sales"},
        {std::nullopt, "/sales/", "/,sales"},
        {std::nullopt, "/salesman/", "/salesman"},
        {std::string("/sales"), "/x/", "/x,sales"},
        {std::string(), "/x/", "/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.name, MappingModel(c.identity, false, HKEY_LOCAL_MACHINE).virtualRootName(c.path))
            << c.path;
    EXPECT_EQ("/srv/shop", StripTrailingSeparator("/srv/shop/"));
    // A lone slash is kept, as stripping it would leave an empty path.
    EXPECT_EQ("/", StripTrailingSeparator("/"));
}

// A sheet of the Mapping page and the Logging page, to leave it for.
struct Sheet : pelgrant_test::SheetFixture {
    // The store is seeded and the session filled in before open, so the pages find both when they
    // are made. A null identityPrefix means no identity is set up.
    explicit Sheet(const char* identityPrefix = nullptr, bool asp = false) {
        if (asp) {
            SeedAsp(store);
            session.aspPresent = true;
        }
        if (identityPrefix) {
            SeedIdentities(store);
            session.identityHost = "sales.example";
            session.identityPrefix = identityPrefix;
        }
        open<MappingPage, LoggingPage>();
    }
    // Finds the row by the text shown in the first column. If no row has that text the selection
    // stays as it was, so a misspelt key shows only in the checks that follow.
    void select(const char* key) {
        auto* view = control<QAbstractItemView>("Entries");
        for (int r = 0; r < view->model()->rowCount(); ++r)
            if (view->model()->index(r, 0).data().toString() == QLatin1String(key))
                view->selectionModel()->setCurrentIndex(
                    view->model()->index(r, 0),
                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Asks for the Logging page. The Mapping page may hold on to the sheet, so tests look at
    // active() to see what happened.
    void leave() { page("Logging"); }
};

TEST(MappingPage, RefusedKeysProtectedRootAndLeaving) {
    Sheet f;
    Prompts prompts;
    f.set("Document URL Path", "C:\\x");
    f.set("Document URL Path", "docs");
    EXPECT_EQ((QStringList{QString::fromLatin1(kUrlNotPhysical), QString::fromLatin1(kUrlIncomplete)}),
              prompts.texts());
    // The refused text is taken out of the visible field too, and not just kept from the model.
    EXPECT_EQ(QString(), f.control<QLineEdit>("Document URL Path")->text());

    f.select("/");
    EXPECT_EQ(QStringLiteral("docroot"), f.control<QLineEdit>("Directory (Full local path)")->text());
    EXPECT_FALSE(f.control("Delete")->isEnabled());
    // Typing an existing key selects its entry.
    f.set(kRootLabel, "/CGI");
    f.set("Document URL Path", "/");
    EXPECT_EQ(QStringLiteral("docroot"), f.control<QLineEdit>("Directory (Full local path)")->text());
    EXPECT_FALSE(f.control("Add")->isEnabled());

    // "/" is selected once more, hence the root label for the key and the usual one for the
    // folder.
    f.set(kRootLabel, "/docs");
    f.set("Directory (Full local path)", "/srv/docs/");
    prompts.answer = ui::Answer::yes;  // the folder is not on this machine
    f.control<QPushButton>("Add")->click();
    prompts.answer = ui::Answer::no;
    // The added entry is not saved yet: the other maps are locked and Apply Now is offered.
    EXPECT_FALSE(f.control("Standard CGI")->isEnabled());
    EXPECT_TRUE(f.control("Apply Now")->isEnabled());

    // Text in a field asks first; No stays and writes nothing.
    f.set("Document URL Path", "/pending");
    // Forgets the earlier prompts, so the list compared below holds just the question asked on
    // leaving.
    prompts.clear();
    f.leave();
    EXPECT_EQ(QStringList{QString::fromLatin1(kFieldsHoldData)}, prompts.texts());
    EXPECT_EQ(QStringLiteral("Mapping"), f.active());
    // "/docs" was added to the list, but leaving was declined, so the registry does not have it
    // yet.
    EXPECT_EQ(std::nullopt, Stored(f.store, "DocMap", "/docs"));
    prompts.answer = ui::Answer::yes;
    f.leave();
    EXPECT_EQ(QStringLiteral("Logging"), f.active());
    // After Yes the entry added earlier is saved, while the text still in the field is dropped, as
    // the check for "/pending" shows.
    EXPECT_EQ("/srv/docs/", Stored(f.store, "DocMap", "/docs"));
    EXPECT_EQ(std::nullopt, Stored(f.store, "DocMap", "/pending"));
    EXPECT_TRUE(f.session.configChanged);
}

TEST(MappingPage, IdentityModeLeavesOtherEntriesAlone) {
    // The session's prefix ends in a slash and the stored one does not; the page has to treat them
    // as the same identity.
    Sheet f("/sales/");
    Prompts prompts;
    prompts.answer = ui::Answer::yes;  // the folders are not on this machine
    // The list shows the entry without its prefix; in the store it is "/sales/x".
    f.select("/x");
    f.set("Directory (Full local path)", "/srv/x2/");
    f.control<QPushButton>("Replace")->click();
    f.set("Document URL Path", "/new");
    f.set("Directory (Full local path)", "/srv/new/");
    f.control<QPushButton>("Add")->click();
    prompts.answer = ui::Answer::no;
    pelgrant_test::Ok(*f.sheet);
    // The sheet closes only if the save went through. The prompts are printed on failure because
    // they say what held it open.
    ASSERT_FALSE(f.sheet->isVisible()) << prompts.texts().join('|').toStdString();
    // The whole map is read back without a scope, so a change to an entry outside "/sales" would
    // show here as well.
    EXPECT_EQ((Entries{{"/", "docroot"},
                       {"/docs", "/srv/docs"},
                       {"/sales", "/srv/sales"},
                       {"/sales/new", "/srv/new/"},
                       {"/sales/x", "/srv/x2/"},
                       {"/salesman", "/srv/man"}}),
              Shown(LoadMap(f.store.root(), "DocMap", std::nullopt)));
}

TEST(MappingPage, BrowseFillsTheValue) {
    Sheet f;
    Prompts prompts;
    std::vector<ui::FileRequest::Mode> asked;
    // Stands in for the file dialog as long as chooser lives. It records each mode through the
    // captured reference and answers with a folder or a file to match.
    ui::FileChooserScope chooser([&](const ui::FileRequest& r) -> std::optional<QString> {
        asked.push_back(r.mode);
        return r.mode == ui::FileRequest::Mode::folder ? QStringLiteral("/srv/www")
                                                       : QStringLiteral("/usr/lib/x.so");
    });
    f.control<QPushButton>("Browse...")->click();
    // The chosen folder has no trailing slash; the page adds one before it goes into the field.
    EXPECT_EQ(QStringLiteral("/srv/www/"), f.control<QLineEdit>("Directory (Full local path)")->text());
    f.control<QAbstractButton>("Associations")->click();
    // The switch to another map has to finish first, because the value field is then found under
    // the label of the new map.
    EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
    f.control<QPushButton>("Browse...")->click();
    EXPECT_EQ(QStringLiteral("/usr/lib/x.so"),
              f.control<QLineEdit>("Associated EXE or DLL (full local pathname)")->text());
    EXPECT_EQ(
        (std::vector<ui::FileRequest::Mode>{ui::FileRequest::Mode::folder, ui::FileRequest::Mode::open}),
        asked);
    // No prompt means that both chosen paths passed the checks made on typed values.
    EXPECT_TRUE(prompts.texts().isEmpty());
}

// A registry agent that is killed at the first value the save writes.
TEST(MappingMaps, AgentKilledMidSaveLeavesTheOldMap) {
    Store s;
    const std::string agent = pelgrant_test::DyingAgent(s, "line.startswith(b'SET ')", REGTOOL_BIN);
    HKEY machine = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegConnectRegistry(agent.c_str(), HKEY_LOCAL_MACHINE, &machine));
    // remote takes over the connected handle. It is declared before server and so destroyed after
    // it, which closes the opened key before the connection.
    Key remote(machine);
    Key server = OpenKeyOrThrow(machine, kServerRootPath);
    // Read through the store's own root and not through the agent, so the same reading still works
    // once the agent is dead.
    const auto before = Shown(LoadMap(s.root(), "ShellExeMap", std::nullopt));

    MappingModel m;
    m.showMap(server.get(), 3);
    m.keyEdited("/bin2");
    m.valueEdited("/srv/bin2/");
    ASSERT_EQ(std::nullopt, m.add());
    // The entry was added to the model without trouble; the lost agent shows when save writes, as
    // a RegError.
    EXPECT_THROW(m.save(server.get()), RegError);
    EXPECT_EQ(before, Shown(LoadMap(s.root(), "ShellExeMap", std::nullopt)));
}

TEST(MappingPage, AspRootsFollowTheDocumentMap) {
    {
        // The first sheet and its store are gone at the end of this block, before the second store
        // is made. Without the ASP engine the box is never shown.
        Sheet f;
        EXPECT_FALSE(f.control("ASP Application Root")->isVisible());
    }
    Sheet f(nullptr, true);
    Prompts prompts;
    prompts.answer = ui::Answer::yes;  // the folders are not on this machine
    auto* box = f.control<QCheckBox>("ASP Application Root");
    EXPECT_TRUE(box->isVisible());
    // Virtual roots belong to the document map, so the box goes away with another map and comes
    // back with Documents.
    f.control<QAbstractButton>("Redirect")->click();
    EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));
    EXPECT_FALSE(box->isVisible());
    f.control<QAbstractButton>("Documents")->click();
    EXPECT_TRUE(pelgrant_test::Settled(*f.sheet));

    // An entry whose root exists ticks the box; one without does not.
    f.select("/docs/");
    EXPECT_TRUE(box->isChecked());
    f.select("/plain/");
    EXPECT_FALSE(box->isChecked());
    // Ticked and replaced: the entry becomes a root.
    box->click();
    f.control<QPushButton>("Replace")->click();

    f.set("Document URL Path", "/shop/");
    // The box is ticked before the folder is entered, and the tick has to last until Add.
    box->click();
    f.set("Directory (Full local path)", "/srv/shop/");
    f.control<QPushButton>("Add")->click();

    f.select("/docs/");
    ASSERT_TRUE(box->isChecked());
    // Deleting a document entry takes its virtual root along; "/docs" is missing from the roots
    // checked below.
    f.control<QPushButton>("Delete")->click();
    prompts.answer = ui::Answer::no;
    pelgrant_test::Ok(*f.sheet);
    ASSERT_FALSE(f.sheet->isVisible()) << prompts.texts().join('|').toStdString();
    // The seeded "/plain/" and the new "/shop/" became roots without the trailing slash in name or
    // folder, in the same form as the seeded "/srv/docs,,5".
    EXPECT_EQ((Entries{{"/plain", "/srv/plain,,5"}, {"/shop", "/srv/shop,,5"}}), Roots());
    EXPECT_EQ("/srv/shop/", Stored(f.store, "DocMap", "/shop/"));
    EXPECT_EQ(std::nullopt, Stored(f.store, "DocMap", "/docs/"));
}

// Killed when the document map's new entry is written, after the virtual
// roots were: neither key changes.
TEST(MappingMaps, AgentKilledMidSaveLeavesDocumentsAndRootsAsTheyWere) {
    Store s;
    SeedAsp(s);
    const std::string agent =
        pelgrant_test::DyingAgent(s, "line.startswith(b'SET ') and b' =2f73686f702f ' in line", REGTOOL_BIN);
    HKEY machine = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegConnectRegistry(agent.c_str(), HKEY_LOCAL_MACHINE, &machine));
    Key remote(machine);
    Key server = OpenKeyOrThrow(machine, kServerRootPath);
    const auto documents = Shown(LoadMap(s.root(), "DocMap", std::nullopt));
    const Entries roots = Roots();

    // The model gets the agent's machine key as well, so the virtual roots go through the same
    // connection as the document map and are lost with it.
    MappingModel m(std::nullopt, true, machine);
    m.showMap(server.get(), kDocuments);
    m.keyEdited("/shop/");
    m.setAspRoot(true);
    m.valueEdited("/srv/shop/");
    ASSERT_EQ(std::nullopt, m.add());
    // The seeded "/docs" and the new "/shop", so far only in the model.
    ASSERT_EQ(2u, m.virtualRoots().size());
    EXPECT_THROW(m.save(server.get()), RegError);
    // The roots had already been written when the agent died, so finding them unchanged shows that
    // the save takes effect for both keys together or for neither.
    EXPECT_EQ(documents, Shown(LoadMap(s.root(), "DocMap", std::nullopt)));
    EXPECT_EQ(roots, Roots());
}

}  // namespace
