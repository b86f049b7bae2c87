// Build data of the companion engine, Vexilc.so: its settings, texts, tag
// handling and page markers. The error texts are the main engine's, less
// the codes this build lacks and with its own wording of a few.
#include <cstring>
#include <vector>

#include "engine/companion/datasource.h"
#include "engine/companion/own_tags.h"
#include "engine/companion/tag_tree.h"
#include "engine/core/block.h"
#include "engine/core/error_texts.h"
#include "engine/core/profile.h"
#include "engine/core/requests.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"

namespace vexil {
namespace companion {
namespace {

// Codes that Kept drops from the main error texts. It compares each row with the whole list, so
// their order has no meaning.
const int kAbsentErrors[] = {
    90,   160,  170,  180,  190,  305,  590,  600,  770,  780,  790,  800,  810,  820,  901,
    902,  915,  951,  965,  1350, 1360, 1370, 1901, 1902, 1905, 1942, 1943, 1944, 1950, 3030,
    3420, 3430, 3440, 3450, 4400, 4410, 4420, 4430, 4600, 4610, 4620, 4800, 4810, 4820, 4830,
    4840, 4850, 4860, 4870, 5000, 5200, 5210, 5220, 5221, 5230, 5231, 5240, 5241,
};
const int kAbsentHints[] = {180};

// Replacement wordings, matched by code. A row here changes a text the main list already has; it
// cannot add a code, and one that is also in kAbsentErrors stays dropped.
const CodeText kOwnTexts[] = {
    {150, "Required HTTP Headers For This Tag Not Available"},
    {1900, "Unable to Connect to E-Mail Server"},
    {1910, "Error with E-Mail Server"},
    {1920, "E-Mail Server Login Invalid"},
    {1940, "Error Sending E-Mail"},
    {3400, "No Cybercash Servers Found"},
    {3410, "Error Accessing Cybercash Servers"},
    {4110, "Invalid Regex No Preceeding RE for Repitition Op"},
};

// Copies the rows of a main table in their order, leaving out the absent codes. The array lengths
// are deduced from the arguments, so the tables can grow without a count to maintain.
template <std::size_t N, std::size_t M>
std::vector<CodeText> Kept(const CodeText (&all)[N], const int (&absent)[M], bool ownTexts) {
    std::vector<CodeText> kept;
    for (const CodeText& row : all) {
        bool gone = false;
        for (int code : absent) gone |= code == row.code;
        if (gone) continue;
        CodeText out = row;
        if (ownTexts)
            for (const CodeText& own : kOwnTexts)
                if (own.code == row.code) out.text = own.text;
        kept.push_back(out);
    }
    return kept;
}

const char* const kSecrets[] = {"PWord", "CreditSecret"};

// FileRoots beside the build's own names: the file tags stay inside them;
// and the limits of a request, which bound a page of this engine as they
// bound one of the main engine.
const char* const kSettings[] = {
    "DiagLog",
    "diaglogpath",
    "LogHits",
    "DSWAIT",
    "DSN",
    "UID",
    "PWord",
    "NumStmt",
    "MailHost",
    "MailHost2",
    "MailFrom",
    "PopPort",
    "SMTPPort",
    "FaxHost",
    "FaxCom",
    "FaxExtra",
    "MaxIteration",
    "AllocGran",
    "Include Root",
    "NoExistPage",
    "NoErrorPage",
    "NoCache",
    "API",
    "CreditSecret",
    "CreditHost",
    "CreditPort",
    "FileRoots",
    "RequestMemoryLimit",
    "RequestTimeLimit",
    "MaxFormFields",
    "NetTagDeadline",
    "LDAPTimeout",
    "GlobalMemoryLimit",
    "MaxNesting",
    "MaxEngineRequests",
};

const CodeText kServerKinds[] = {{1, "NSAPI"}, {2, "ISAPI"}, {3, "TVAPI"}, {4, "CGIAPI"}};

// Blanks the first marker found of `names`, in their order.
bool Unmark(char* page, const char* const* names, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (char* at = std::strstr(page, names[i])) {
            // Blanks of the same length keep the page's size and the offsets of the rest
            // unchanged.
            std::memset(at, ' ', std::strlen(names[i]));
            return true;
        }
    return false;
}

// Looks for the markers group by group, so a plain marker anywhere wins over an uncached or
// recursive one earlier in the page. Returns 1 after blanking one marker; returns 0 with page and
// noCache untouched when there is none.
int PageMarkers(Block* store, char* page, int* noCache) {
    static const char* const plain[] = {"<!vexil>", "<!VEXIL>"};
    static const char* const uncached[] = {"<!Vexil>"};
    static const char* const recursive[] = {"<!vexilr>", "<!VEXILR>", "<!VexilR>"};
    bool settingOn = CurrentSettings()->noCache;
    // A plain marker clears noCache even when the setting is on. The closing bracket is part of
    // the name, so the plain form does not match inside a recursive marker.
    if (Unmark(page, plain, 2)) {
        *noCache = 0;
        return 1;
    }
    // Letter case carries meaning: this mixed spelling leaves the decision to the NoCache setting.
    if (Unmark(page, uncached, 1)) {
        *noCache = settingOn ? 1 : 0;
        return 1;
    }
    if (Unmark(page, recursive, 3)) {
        *noCache = settingOn ? 1 : 0;
        block_revise(store, "i_priv_dorecurse", "true");
        return 1;
    }
    return 0;
}

// Builds the tag table first; FindTag answers 0 for every name until that is done.
void Start() {
    BuildTagTable();
    DefaultConnectionStart();
    SetHitCounter(LogHit);
}

// Undoes Start in reverse: the hit counter is removed before the default connection is stopped.
// The tag table stays filled.
void Stop() {
    SetHitCounter(nullptr);
    DefaultConnectionStop();
}

// Built on first use: the engine may start before this file's statics are.
BuildProfile MakeProfile() {
// The cast to void* drops the function's type, so the compiler cannot check it: a handler listed
// with OWN has to keep the signature declared in own_tags.h.
#define OWN(name, handler) \
    { name, HandlerRule::Own, nullptr, reinterpret_cast<void*>(&handler) }
#define EMPTY(name) \
    { name, HandlerRule::Empty, nullptr, nullptr }
#define PASS(name) \
    { name, HandlerRule::PassThrough, nullptr, nullptr }
    // Static, because the profile stores the table's address and outlives this call. SameAs rows
    // name another tag in place of a handler: IDLL is tied to iHTX and IREGISTRY to iRegVal.
    static const HandlerOverride kOverrides[] = {
        {"IDLL", HandlerRule::SameAs, "iHTX", nullptr},
        {"IREGISTRY", HandlerRule::SameAs, "iRegVal", nullptr},
        OWN("IPERSIST", PersistTag),
        OWN("ICLEANWP", CleanPathTag),
        OWN("ISVC", ServiceStubTag),
        OWN("IREGKEY", TypeStubTag),
        OWN("/IFORMAT", TypeStubTag),
        OWN("IJOY", JoystickTag),
        OWN("IPING", RouteTraceTag),
        EMPTY("ILOG"),
        EMPTY("IHEADERS"),
        EMPTY("IFINGER"),
        EMPTY("IFTP"),
        EMPTY("ITELNET"),
        EMPTY("/ITELNET"),
        EMPTY("ITELGET"),
        EMPTY("ITELSET"),
        PASS("IGINIT"),
        PASS("IGCACHE"),
        PASS("IGPLACE"),
        PASS("INEWS"),
        PASS("/INEWS"),
        PASS("INEWSGROUP"),
        PASS("INEWSARTICLE"),
        PASS("INEWSCONTENT"),
        PASS("INEWSPOST"),
        PASS("IIMAGEPOLY"),
        PASS("IFONTDEFINE"),
        PASS("IOLE"),
        PASS("ISHIFT"),
        PASS("IPOPEN"),
        PASS("IPCLOSE"),
        PASS("IPEXEC"),
        PASS("IPGET"),
        PASS("IPSET"),
        PASS("ISEARCH"),
        PASS("IINDEX"),
    };
#undef OWN
#undef EMPTY
#undef PASS
    // Also static: the profile keeps data() pointers into these vectors, which must therefore stay
    // alive and unchanged. Hints keep the main wording, hence false.
    static const std::vector<CodeText> errors = Kept(kMainErrors, kAbsentErrors, true);
    static const std::vector<CodeText> hints = Kept(kMainHints, kAbsentHints, false);
    // Values are matched to members by position, so their order must follow BuildProfile; the
    // members after these are set by name below.
    BuildProfile p{
        VEXIL_BUILD_COMPANION,
        "SOFTWARE\\Dravik\\Vexil\\CurrentVersion",
        kSecrets,
        sizeof kSecrets / sizeof kSecrets[0],
        nullptr,
        0,
        errors.data(),
        errors.size(),
        hints.data(),
        hints.size(),
        "Dravikware",
        "Vexil Version 2.1 Beta   BOOT Record",
        "Vexilc.dll TimeStamp = ",
        "Wed Dec 16 21:00:00 2026",
        kOverrides,
        sizeof kOverrides / sizeof kOverrides[0],
        kSettings,
        sizeof kSettings / sizeof kSettings[0],
        1024,
        16,
        kServerKinds,
        sizeof kServerKinds / sizeof kServerKinds[0],
    };
    p.findTag = FindTag;
    p.pageMarkers = PageMarkers;
    p.onStart = Start;
    p.onStop = Stop;
    p.serverExtension = "Dravikware Vexil/2.1";
    p.mailerLines = "Mime-Version: 1.0\r\nX-Mailer: <Vexil.DLL ver 2.1>\r\n";
    p.isapiTraceWord = "IIS";
    return p;
}

}  // namespace
}  // namespace companion

const BuildProfile& Profile() {
    // Initialised once, even when several threads make the first call together; later calls return
    // the same object.
    static const BuildProfile profile = companion::MakeProfile();
    return profile;
}

}  // namespace vexil
