/*
 * Implements the directory tags on top of the OpenLDAP client library. Opening connects and binds,
 * then stores a context under the alias, and the other tags look it up there. A search fills the
 * result, the entry tag moves through it, the attribute tag picks an attribute of the current
 * entry and loads its values, and the value tags read those. The tags must therefore run in that
 * order. A failing library call on an open alias frees the context and removes the alias, so a
 * page has to open it again before going on.
 */
#include "engine/tags-net/ldap/ldap_tags.h"

#include <ldap.h>

#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/closers.h"
#include "engine/core/directives.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/resolver.h"
#include "engine/core/settings.h"
#include "engine/core/tag_args.h"
#include "engine/core/tags.h"
#include "engine/tags-net/io/net_util.h"

namespace vexil::net {
namespace {

// Four characters with no terminating zero, so it is compared as a fixed-size kind and is no C
// string. The same constant is used to store, find and close an alias.
constexpr char kLdapKind[4] = {'L', 'D', 'A', 'P'};

// One alias: the connection and the walk over its last search.
struct LdapContext {
    // Owned by the context and released last.
    LDAP* ld = nullptr;
    // The answer of the last search, owned here. It is null before the first search and is
    // replaced by each new one.
    LDAPMessage* result = nullptr;
    // Points into result and is not freed by itself. Null means that there is no current entry,
    // for example after the walk has run past the last one.
    LDAPMessage* entry = nullptr;
    // The library's place in the attributes of entry. It is owned here and is only valid together
    // with that entry.
    BerElement* cursor = nullptr;
    // Number of the value asked for last, counted from one; zero before the first request.
    long position = 0;
    // Values of the attribute chosen last, in memory of their own that does not depend on result.
    berval** values = nullptr;
};

void DropCursor(LdapContext* c) {
    // The zero keeps the library from freeing the buffer under the cursor, which belongs to the
    // search result.
    if (c->cursor) ber_free(c->cursor, 0);
    c->cursor = nullptr;
}

// Takes a void pointer because it also serves as the closer registered for the kind. The cursor
// goes before the result it reads from, and the connection goes last, since unbinding also frees
// the handle.
void FreeContext(void* object) {
    auto* c = static_cast<LdapContext*>(object);
    if (!c) return;
    DropCursor(c);
    if (c->values) ldap_value_free_len(c->values);
    if (c->result) ldap_msgfree(c->result);
    if (c->ld) ldap_unbind_ext_s(c->ld, nullptr, nullptr);
    delete c;
}

// Every call of the library waits at most the tag's own time-out, else the
// LDAPTimeout setting, and never past the request's time.
// The wait in force, for the calls that take it as an argument as well.
timeval ArmTimeout(LDAP* ld, long tagSeconds = 0) {
    long seconds = tagSeconds > 0 ? tagSeconds : CurrentSettings()->ldapTimeoutSeconds;
    // The time left is rounded up to whole seconds: 4200 ms give (4200 + 999) / 1000 = 5, so a
    // setting of 30 becomes 5. With nothing left the wait is still 1 second, because a wait of
    // zero would not give the call any time. The value shrinks as the request runs, so callers arm
    // it again before each operation.
    long long left = (RequestTimeLeft().count() + 999) / 1000;
    if (seconds > left) seconds = static_cast<long>(left > 0 ? left : 1);
    timeval wait{seconds, 0};
    // The first option bounds the wait on the network while connecting, the second the wait of the
    // synchronous calls for their answer.
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &wait);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &wait);
    return wait;
}

bool SetLibraryText(Block* store, int code) {
    return block_revise(store, "i_ldaperrortext", ldap_err2string(code)) != 0;
}

// A failure after the alias was found: the alias is closed and removed, so
// the page must open it again.
int Drop(Block* store, const std::string& alias, LdapContext* c, int code, int libraryCode) {
    // Callers pass LDAP_SUCCESS when the engine and not the library failed, such as when the
    // output could not be stored. The library text then stays as it was.
    if (libraryCode != LDAP_SUCCESS) SetLibraryText(store, libraryCode);
    // Freeing the context and deleting the block belong together: a name left behind would hand
    // the freed pointer to the next tag or to the closer.
    FreeContext(c);
    block_delete(store, alias.c_str());
    return Fail(store, code);
}

LdapContext* FindAlias(Block* store, const std::string& alias) {
    // Null when the name is unknown or holds another kind. The callers then return 0 without
    // setting an error themselves.
    return static_cast<LdapContext*>(FindGenOfKind(store, alias, kLdapKind));
}

// False after 710 when any of the texts is empty.
bool Required(Block* store, std::initializer_list<const std::string*> texts) {
    for (const std::string* t : texts)
        if (t->empty()) {
            SetError(store, 710);
            return false;
        }
    return true;
}

bool SetEmpty(Block* store, const std::string& name, bool empty) {
    // No name means that the tag has no EMPTY attribute, so there is nothing to store and that
    // counts as success.
    if (name.empty()) return true;
    if (!CheckVarName(store, name.c_str())) return false;
    if (block_revise(store, name.c_str(), empty ? "true" : "false")) return true;
    SetError(store, 110);
    return false;
}

std::string FirstFourLower(const std::string& text) {
    // Keywords are compared by their first four letters: SubTree becomes subt and matches, while a
    // shorter word such as sub stays as it is and matches no four-letter keyword.
    std::string word = text.substr(0, 4);
    for (char& ch : word) ch = static_cast<char>(AsciiLower(static_cast<unsigned char>(ch)));
    return word;
}

// "ldap://HOST:PORT" for a host name or address; empty when the host holds
// anything a URL would read as more than a host.
std::string ServerUrl(const std::string& host, long port) {
    // An empty string stands for a refused port or host, and LdapOpenTag turns it into error 5200.
    if (port < 1 || port > 65535) return "";
    bool colon = false;
    for (char ch : host) {
        bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                     ch == '.' || ch == '-' || ch == '_';
        if (ch == ':')
            colon = true;
        else if (!plain)
            return "";
    }
    return "ldap://" + (colon ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// FILTER with its colon variables as escaped assertion values. Under full
// resolution the tags run afterwards, so a value's ':' and '<' are escaped
// too and stay what they were.
bool ReadFilter(const char* text, Block* store, std::string* filter) {
    Attr raw;
    // Set by ReadRaw when the attribute asks for full resolution. It decides below whether the
    // finished text is run for tags and whether values need the two extra escapes.
    unsigned full = 0;
    if (!raw.ReadRaw(text, store, "FILTER", "", &full)) return false;
    std::string source = raw.str();
    // Tags the executor ran already (a value outside double quotes) do not run again.
    if (full && !DirectiveIsPageText(text, "FILTER")) full = 0;
    std::string expanded;
    // Copies the source byte by byte and replaces each colon variable. The text around the
    // variables is left as filter syntax; only the values put in are escaped.
    for (std::size_t i = 0; i < source.size();) {
        if (source[i] != ':') {
            expanded += source[i++];
            continue;
        }
        char* piece = nullptr;
        // The parser gets a buffer that already exists. It is copied to value and freed before the
        // result is tested, so a failed parse does not leak it.
        if (!BufSet(store, &piece, "")) return false;
        std::size_t position = i, written = 0;
        int ok = ParseColonVariable(store, source.c_str(), &piece, &position, &written);
        std::string value = piece ? piece : "";
        MemFree(piece);
        if (!ok) return false;
        // Only the colon itself was consumed, so there is no value to escape.
        if (position == i + 1) {  // not a variable: the colon stays
            expanded += ':';
        } else {
            // The filter escapes come first and the two extra ones are added to their output, so
            // no backslash is escaped twice. Under full resolution a*:b becomes a\2a\3ab, and the
            // directory server turns the escapes back into the plain characters.
            for (char ch : EscapeFilterValue(value)) {
                if (full && ch == ':')
                    expanded += "\\3a";
                else if (full && ch == '<')
                    expanded += "\\3c";
                else
                    expanded += ch;
            }
        }
        // The parser moved position past the variable, so its name is not scanned again.
        i = position;
    }
    if (!full) {
        *filter = expanded;
        return true;
    }
    // The tags run on the text with the values already in place, which is why those had to be made
    // inert before this step.
    return ResolveInto(store, expanded, filter) != 0;
}

// The common opening of the tags on an open alias.
LdapContext* OpenAlias(const char* text, Block* store, char** output, std::string* alias) {
    // Cleared before anything can fail, so a failed tag leaves no output of an earlier one.
    ClearOutput(output);
    if (!Attribute(text, store, "ALIAS", alias)) return nullptr;
    if (!Required(store, {alias})) return nullptr;
    return FindAlias(store, *alias);
}

// A change of the directory: the library's result, 1 or the alias dropped.
int Changed(Block* store, const std::string& alias, LdapContext* c, int rc, int code) {
    if (rc == LDAP_SUCCESS) return 1;
    return Drop(store, alias, c, code, rc);
}

}  // namespace

// Works on single bytes, so text in UTF-8 passes through unchanged apart from the five special
// characters.
std::string EscapeFilterValue(const std::string& value) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (char ch : value) {
        if (ch == '*' || ch == '(' || ch == ')' || ch == '\\' || ch == '\0') {
            unsigned char byte = static_cast<unsigned char>(ch);
            out += '\\';
            // High half first, then the low half: '(' is 0x28 and comes out as \28.
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Checks the attributes, connects, binds and only then creates the alias. Until that last step the
// handle belongs to this function, so each failing branch has to unbind it.
VEXIL_NET_HANDLER(LdapOpenTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string alias, host, port, dn, cred, auth;
    if (!Attribute(text, store, "ALIAS", &alias) || !Attribute(text, store, "HOST", &host) ||
        !Attribute(text, store, "PORT", &port, "389") || !Attribute(text, store, "DN", &dn) ||
        !Attribute(text, store, "CRED", &cred) || !Attribute(text, store, "AUTH", &auth, "simple"))
        return 0;
    if (!Required(store, {&alias, &host, &dn})) return 0;
    // Tested before a connection is made. The block that already has the name stays untouched.
    if (IsBlock(store, alias.c_str())) return Fail(store, 790);

    std::string url = ServerUrl(host, DecimalValue(port.c_str()));
    LDAP* ld = nullptr;
    // This only reads the URL and makes the handle; the server is first contacted by ldap_connect.
    if (url.empty() || ldap_initialize(&ld, url.c_str()) != LDAP_SUCCESS || !ld) return Fail(store, 5200);
    // The protocol version has to be chosen before the bind, which announces it to the server.
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ArmTimeout(ld);
    // The client does not follow referrals, so requests stay with the host that the tag named.
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    // Connecting apart from the bind lets a page tell an unreachable server, 5200, from a refused
    // login, 5210.
    int rc = ldap_connect(ld);
    if (rc != LDAP_SUCCESS) {
        SetLibraryText(store, rc);
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return Fail(store, 5200);
    }
    std::string method = FirstFourLower(auth);
    // The two methods refused here, and an empty password, set a library code without asking the
    // server. They then share the error path of a failed bind.
    if (method == "kb41" || method == "kb42") rc = LDAP_AUTH_METHOD_NOT_SUPPORTED;
    // A name without a password is an unauthenticated bind, which servers
    // accept: it would pass a login check by bind.
    else if (cred.empty())
        rc = LDAP_INAPPROPRIATE_AUTH;
    else {
        // The berval points into cred and copies nothing, so cred has to live until the bind
        // returns.
        berval secret{static_cast<ber_len_t>(cred.size()), cred.data()};
        rc = ldap_sasl_bind_s(ld, dn.c_str(), LDAP_SASL_SIMPLE, &secret, nullptr, nullptr, nullptr);
    }
    if (rc != LDAP_SUCCESS) {
        SetLibraryText(store, rc);
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return Fail(store, 5210);
    }
    // Zero asks the server for no time or size limit. How long a call waits is bounded on this
    // side by ArmTimeout.
    int deref = LDAP_DEREF_SEARCHING, none = 0;
    ldap_set_option(ld, LDAP_OPT_DEREF, &deref);
    ldap_set_option(ld, LDAP_OPT_TIMELIMIT, &none);
    ldap_set_option(ld, LDAP_OPT_SIZELIMIT, &none);

    // From here the context owns the connection. If the alias cannot be stored, FreeContext also
    // unbinds it.
    auto* c = new LdapContext;
    c->ld = ld;
    if (!block_add_gen(store, alias.c_str(), kLdapKind, c)) {
        FreeContext(c);
        return 0;
    }
    return 1;
}

VEXIL_NET_HANDLER(LdapCloseTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    std::string alias;
    LdapContext* c = OpenAlias(text, store, output, &alias);
    if (!c) return 0;
    FreeContext(c);
    block_delete(store, alias.c_str());
    return 1;
}

// Runs a search and outputs the number of entries found. The new result replaces the old one, and
// the first entry becomes the current one.
VEXIL_NET_HANDLER(LdapSearchTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string alias, base, filter, scope, attributes, timeout;
    if (!Attribute(text, store, "ALIAS", &alias) || !Attribute(text, store, "BASE", &base) ||
        !ReadFilter(text, store, &filter) || !Attribute(text, store, "SCOPE", &scope, "base") ||
        !Attribute(text, store, "ATTR", &attributes) || !Attribute(text, store, "TIMEOUT", &timeout, "30"))
        return 0;
    if (!Required(store, {&alias, &scope, &base, &filter, &timeout})) return 0;
    LdapContext* c = FindAlias(store, alias);
    if (!c) return 0;

    std::string word = FirstFourLower(scope);
    // A word that names neither of the other scopes searches the base entry alone.
    int how = word == "onel" ? LDAP_SCOPE_ONELEVEL : word == "subt" ? LDAP_SCOPE_SUBTREE : LDAP_SCOPE_BASE;
    std::vector<std::string> names;
    // The <= lets the part after the last comma be read too, even an empty one, which is then
    // dropped. With "cn, mail," the parts are cn, mail and an empty one; start goes 0, 3, 9 and
    // ends the loop at 10.
    for (std::size_t start = 0; start <= attributes.size();) {
        std::size_t comma = attributes.find(',', start);
        if (comma == std::string::npos) comma = attributes.size();
        std::string name = TrimBlanks(attributes.substr(start, comma - start));
        if (!name.empty()) names.push_back(name);
        start = comma + 1;
    }
    // The library wants a list of pointers closed by a null. They point into names, which must not
    // change from here until the search has returned.
    std::vector<char*> list;
    for (std::string& name : names) list.push_back(name.data());
    list.push_back(nullptr);
    // TIMEOUT=0 asks for no limit of the tag's own: the common one holds.
    timeval limit = ArmTimeout(c->ld, DecimalValue(timeout.c_str()));

    // Cursor and entry refer to the old result, so both are given up before it is freed. Clearing
    // the pointers also keeps a failed search from leaving a stale one behind.
    DropCursor(c);
    c->entry = nullptr;
    if (c->result) ldap_msgfree(c->result);
    c->result = nullptr;
    int rc =
        ldap_search_ext_s(c->ld, base.c_str(), how, filter.c_str(), names.empty() ? nullptr : list.data(), 0,
                          nullptr, nullptr, &limit, 0, &c->result);
    // A failed search may still have delivered a message. It was written straight into the
    // context, so Drop frees it with the rest.
    if (rc != LDAP_SUCCESS) return Drop(store, alias, c, 5220, rc);
    // Attributes can be read right after a search. An LdapGetEntryTag without INDEX moves on to
    // the second entry, so a page that wants the first one's name asks for INDEX=1.
    c->entry = ldap_first_entry(c->ld, c->result);
    if (!BufSet(store, output, std::to_string(ldap_count_entries(c->ld, c->result)).c_str()))
        return Drop(store, alias, c, 110, LDAP_SUCCESS);
    return 1;
}

VEXIL_NET_HANDLER(LdapGetEntryTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    std::string alias, index, empty;
    LdapContext* c = OpenAlias(text, store, output, &alias);
    if (!c || !Attribute(text, store, "INDEX", &index, "0") || !Attribute(text, store, "EMPTY", &empty))
        return 0;
    long n = DecimalValue(index.c_str());
    LDAPMessage* found = nullptr;
    // INDEX counts from one and starts again at the first entry: 3 takes two steps. Zero, the
    // default, goes one on from the current entry.
    if (n != 0) {
        found = c->result ? ldap_first_entry(c->ld, c->result) : nullptr;
        for (long i = 1; i < n && found; ++i) found = ldap_next_entry(c->ld, found);
    } else if (c->entry) {
        found = ldap_next_entry(c->ld, c->entry);
    }
    // The attribute walk belonged to the entry left.
    DropCursor(c);
    // Stored even when null. Past the end, further calls without INDEX stay there until an INDEX
    // or a new search sets an entry.
    c->entry = found;
    // Running out of entries is a success with empty output. EMPTY is how a page tells it from an
    // error.
    if (!found) return SetEmpty(store, empty, true) ? 1 : 0;
    // The name is a copy made by the library and has to go back through ldap_memfree, on the
    // failing path as well.
    char* dn = ldap_get_dn(c->ld, found);
    int ok = BufSet(store, output, dn ? dn : "");
    ldap_memfree(dn);
    if (!ok) return Drop(store, alias, c, 110, LDAP_SUCCESS);
    return SetEmpty(store, empty, false) ? 1 : 0;
}

VEXIL_NET_HANDLER(LdapGetAttrNameTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    std::string alias, index, name, empty;
    LdapContext* c = OpenAlias(text, store, output, &alias);
    if (!c || !Attribute(text, store, "INDEX", &index) || !Attribute(text, store, "NAME", &name) ||
        !Attribute(text, store, "EMPTY", &empty))
        return 0;
    char* found = nullptr;
    if (c->entry) {
        long n = DecimalValue(index.c_str());
        // NAME or a nonzero INDEX starts the walk again at the first attribute, and so does a
        // missing cursor. Otherwise the call goes one on from the attribute chosen last.
        if (!name.empty() || n != 0 || !c->cursor) {
            DropCursor(c);
            found = ldap_first_attribute(c->ld, c->entry, &c->cursor);
            // One loop serves both searches. Without NAME it stops when i reaches n, so INDEX=2
            // takes one step; with NAME the count is ignored and it stops at the first match. It
            // also ends when the attributes run out.
            for (long i = 1; found && (name.empty() ? i < n : !SameName(found, name.c_str())); ++i) {
                ldap_memfree(found);
                found = ldap_next_attribute(c->ld, c->entry, c->cursor);
            }
        } else {
            found = ldap_next_attribute(c->ld, c->entry, c->cursor);
        }
    }
    if (!found) return SetEmpty(store, empty, true) ? 1 : 0;
    // The values are replaced only once an attribute was found. They are copied out of the entry,
    // so the value tags need neither the entry nor the cursor.
    if (c->values) ldap_value_free_len(c->values);
    c->values = ldap_get_values_len(c->ld, c->entry, found);
    int ok = BufSet(store, output, found);
    ldap_memfree(found);
    if (!ok) return Drop(store, alias, c, 110, LDAP_SUCCESS);
    return SetEmpty(store, empty, false) ? 1 : 0;
}

VEXIL_NET_HANDLER(LdapGetAttrValueTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    std::string alias, index, empty;
    LdapContext* c = OpenAlias(text, store, output, &alias);
    if (!c || !Attribute(text, store, "INDEX", &index) || !Attribute(text, store, "EMPTY", &empty)) return 0;
    long n = DecimalValue(index.c_str());
    // A nonzero INDEX sets the position and its absence moves one on: from 0 the first call reads
    // value 1, which is element 0 of the array.
    c->position = n != 0 ? n : c->position + 1;
    long count = c->values ? ldap_count_values_len(c->values) : 0;
    if (c->position < 1 || c->position > count) return SetEmpty(store, empty, true) ? 1 : 0;
    const berval* value = c->values[c->position - 1];
    // Taken by length and not up to a zero byte, since directory values may be binary.
    if (!SetHandleBytes(store, output, std::string(value->bv_val, value->bv_len)))
        return Drop(store, alias, c, 110, LDAP_SUCCESS);
    return SetEmpty(store, empty, false) ? 1 : 0;
}

VEXIL_NET_HANDLER(LdapGetValueCountTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    std::string alias;
    LdapContext* c = OpenAlias(text, store, output, &alias);
    if (!c) return 0;
    // Before an attribute has been chosen there are no values, and the count is 0.
    long count = c->values ? ldap_count_values_len(c->values) : 0;
    if (!BufSet(store, output, std::to_string(count).c_str()))
        return Drop(store, alias, c, 110, LDAP_SUCCESS);
    return 1;
}

VEXIL_NET_HANDLER(LdapModAttrTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string alias, dn, mod, type, value;
    if (!Attribute(text, store, "ALIAS", &alias) || !Attribute(text, store, "DN", &dn) ||
        !Attribute(text, store, "MOD", &mod) || !Attribute(text, store, "TYPE", &type) ||
        !Attribute(text, store, "VALUE", &value))
        return 0;
    if (!Required(store, {&alias, &dn, &mod, &type})) return 0;
    LdapContext* c = FindAlias(store, alias);
    if (!c) return 0;
    std::string word = FirstFourLower(mod);
    // A word that is neither replace nor delete adds the value.
    int op = word == "repl" ? LDAP_MOD_REPLACE : word == "dele" ? LDAP_MOD_DELETE : LDAP_MOD_ADD;
    berval one{static_cast<ber_len_t>(value.size()), value.data()};
    berval* values[] = {&one, nullptr};
    LDAPMod change{};
    // The flag tells the library that the value list holds length-counted bytes and not C strings.
    change.mod_op = op | LDAP_MOD_BVALUES;
    change.mod_type = type.data();
    // Without a value a delete or a replace takes the whole attribute away.
    change.mod_bvalues = value.empty() && op != LDAP_MOD_ADD ? nullptr : values;
    LDAPMod* changes[] = {&change, nullptr};
    ArmTimeout(c->ld);
    return Changed(store, alias, c, ldap_modify_ext_s(c->ld, dn.c_str(), changes, nullptr, nullptr), 5230);
}

VEXIL_NET_HANDLER(LdapModNameTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string alias, dn, name, keep;
    if (!Attribute(text, store, "ALIAS", &alias) || !Attribute(text, store, "DN", &dn) ||
        !Attribute(text, store, "NAME", &name) || !Attribute(text, store, "KEEP", &keep, "true"))
        return 0;
    if (!Required(store, {&alias, &dn, &name})) return 0;
    LdapContext* c = FindAlias(store, alias);
    if (!c) return 0;
    ArmTimeout(c->ld);
    // The library asks whether to delete the old name's value, the reverse of KEEP, so a true KEEP
    // passes 0. The null after the new name leaves the entry under its present parent.
    int rc =
        ldap_rename_s(c->ld, dn.c_str(), name.c_str(), nullptr, IsTrueText(keep) ? 0 : 1, nullptr, nullptr);
    return Changed(store, alias, c, rc, 5230);
}

VEXIL_NET_HANDLER(LdapAddEntryTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string alias, dn, type, value;
    if (!Attribute(text, store, "ALIAS", &alias) || !Attribute(text, store, "DN", &dn) ||
        !Attribute(text, store, "TYPE", &type) || !Attribute(text, store, "VALUE", &value))
        return 0;
    if (!Required(store, {&alias, &dn, &type, &value})) return 0;
    LdapContext* c = FindAlias(store, alias);
    if (!c) return 0;
    // The entry is created with this one attribute value; LdapModAttrTag can add more. VALUE is
    // required here, because an entry cannot be added without one.
    berval one{static_cast<ber_len_t>(value.size()), value.data()};
    berval* values[] = {&one, nullptr};
    LDAPMod attribute{};
    attribute.mod_op = LDAP_MOD_ADD | LDAP_MOD_BVALUES;
    attribute.mod_type = type.data();
    attribute.mod_bvalues = values;
    LDAPMod* attributes[] = {&attribute, nullptr};
    ArmTimeout(c->ld);
    return Changed(store, alias, c, ldap_add_ext_s(c->ld, dn.c_str(), attributes, nullptr, nullptr), 5240);
}

VEXIL_NET_HANDLER(LdapDeleteEntryTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string alias, dn;
    if (!Attribute(text, store, "ALIAS", &alias) || !Attribute(text, store, "DN", &dn)) return 0;
    if (!Required(store, {&alias, &dn})) return 0;
    LdapContext* c = FindAlias(store, alias);
    if (!c) return 0;
    ArmTimeout(c->ld);
    // Shares code 5230 with the two modifying tags; i_ldaperrortext tells the causes apart.
    return Changed(store, alias, c, ldap_delete_ext_s(c->ld, dn.c_str(), nullptr, nullptr), 5230);
}

void RegisterLdapTags() {
    struct Slot {
        int index;
        TagHandler handler;
    } const slots[] = {
        {311, LdapOpenTag},         {312, LdapCloseTag},         {313, LdapSearchTag},
        {314, LdapModAttrTag},      {315, LdapModNameTag},       {316, LdapAddEntryTag},
        {317, LdapDeleteEntryTag},  {318, LdapGetEntryTag},      {319, LdapGetAttrNameTag},
        {320, LdapGetAttrValueTag}, {321, LdapGetValueCountTag},
    };
    for (const Slot& slot : slots) SetTagHandler(slot.index, slot.handler);
    // The kind has to be the one LdapOpenTag stores under, or aliases left open would not reach
    // FreeContext.
    RegisterGenCloser(kLdapKind, FreeContext);
    MarkSecretAttribute("CRED");
}

}  // namespace vexil::net
