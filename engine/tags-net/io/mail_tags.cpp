/*
 * Sends mail for two tags, one for plain mail and one that addresses a fax gateway, either once or
 * once per row of a query. Each handler reads its attributes, takes the body from the page and
 * passes two callbacks to MergeLoop: one composes a message, the other decides what a failed
 * delivery means. Attributes that may differ by row are kept as Template and resolved inside the
 * loop, after the row's column variables are set. The row reader is a pair of process-wide
 * function pointers that the query core installs.
 */
#include <atomic>
#include <string>

#include "engine/core/block.h"
#include "engine/core/directives.h"
#include "engine/core/execute.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/tags-net/io/mail_merge.h"
#include "engine/tags-net/io/net_tags.h"
#include "engine/tags-net/io/net_util.h"
#include "engine/tags-net/io/smtp.h"
#include "platform/text/ascii.h"

namespace vexil::net {
namespace {

// Returns -1 and not 0, since 0 would tell MergeLoop that the query has no rows and the tag would
// succeed without sending.
int UnavailableFetch(Block* store, const char*, int, bool) {
    SetError(store, 170);
    return -1;
}
int UnavailableClear(Block* store, const char*) {
    SetError(store, 170);
    return 0;
}

// Never null: both start with the built-in functions and SetMailMergeRows replaces a null member,
// so the callers need no test. Each pointer is atomic on its own; the pair is not swapped as one.
std::atomic<decltype(MailMergeRows::fetch)> g_fetch{UnavailableFetch};
std::atomic<decltype(MailMergeRows::clear)> g_clear{UnavailableClear};

// An attribute resolved once a message, so that each sees the current row:
// the page's own text, or text the executor resolved, which runs no tags.
struct Template {
    std::string text;
    int page = 1;
};

// `fallback`, when given, stands for an absent attribute.
bool ReadTemplate(const char* text, Block* store, const char* name, Template* t,
                  const Template* fallback = nullptr, const char* defaultText = "") {
    // The fallback is copied as it stands now, so it must have been read before. An attribute that
    // is present but empty does not fall back.
    if (fallback && !HasDirective(text, name)) {
        *t = *fallback;
        return true;
    }
    char* read = nullptr;
    int ok = GetDirectiveTemplate(text, store, name, &read, defaultText, &t->page);
    t->text = read ? read : "";
    MemFree(read);
    return ok != 0;
}

// Fills `value` on failure too, with an empty text when there is no result, and frees the result
// on both outcomes.
bool Resolve(Block* store, const Template& t, std::string* value) {
    char* result = nullptr;
    int ok = ResolveDirectiveTemplate(store, t.text.c_str(), t.page, &result);
    *value = result ? result : "";
    MemFree(result);
    return ok != 0;
}

// The attachment as a full path (an empty name stays empty).
bool AbsolutePath(Block* store, std::string* name) {
    return name->empty() || FullPathOf(store, name->c_str(), name);
}

bool SetVariable(Block* store, const std::string& name, const char* value) {
    if (block_revise(store, name.c_str(), value)) return true;
    SetError(store, 110);
    return false;
}

struct Common {
    std::string host, secHost, port, query, numbers, error;
    // Resolved for each message.
    Template subjectText, fromText, attachText, replyToText;
};

// The order matters at the end: REPLYTO falls back to `fromText`, so FROM has to be read first.
// The && chain keeps that order and stops at the first failure.
bool ReadCommon(const char* text, Block* store, Common* c) {
    auto settings = CurrentSettings();
    return Attribute(text, store, "HOST", &c->host, settings->mailHost.c_str()) &&
           Attribute(text, store, "SECHOST", &c->secHost) &&
           Attribute(text, store, "PORT", &c->port, settings->smtpPort.c_str()) &&
           Attribute(text, store, "QUERY", &c->query) &&
           Attribute(text, store, "NUMBERS", &c->numbers, settings->colNumbers ? "1" : "0") &&
           Attribute(text, store, "ERROR", &c->error) &&
           ReadTemplate(text, store, "SUBJECT", &c->subjectText) &&
           ReadTemplate(text, store, "FROM", &c->fromText, nullptr, settings->mailFrom.c_str()) &&
           ReadTemplate(text, store, "ATTACH", &c->attachText) &&
           ReadTemplate(text, store, "REPLYTO", &c->replyToText, &c->fromText);
}

// Sends through the main server, then the backup; true when one took it.
bool Deliver(Block* store, MailMessage message, const std::string& secHost, bool logFailure) {
    // `message` is a copy, so switching its host to the backup leaves the caller's message alone.
    // The log line is written before the second attempt because it takes the text of i_error left
    // by the first.
    if (SendMail(store, message)) return true;
    if (logFailure) ErrorLogLine(block_find(store, "i_error"), true);
    if (secHost.empty()) return false;
    message.host = secHost;
    return SendMail(store, message) != 0;
}

// The send loop shared by both tags: once, or once per row of the query.
// `compose` fills a message for the current row (false after an error);
// `undelivered` decides the tag's result when a message could not be sent.
template <typename Compose, typename Undelivered>
int MergeLoop(Block* store, const Common& c, bool logFailure, Compose compose, Undelivered undelivered) {
    bool merge = !c.query.empty();
    bool numbered = IsTrueText(c.numbers);
    if (merge) {
        int row = g_fetch.load()(store, c.query.c_str(), 2, numbered);
        if (row < 0) return 0;
        if (row == 0) return 1;
    }
    for (;;) {
        MailMessage message;
        // Runs after the fetch, so the templates see this row's column variables. A fresh
        // MailMessage each time keeps fields of the last row from carrying over.
        if (!compose(&message)) return 0;
        if (!Deliver(store, message, c.secHost, logFailure)) return undelivered();
        if (!merge) return 1;
        int row = g_fetch.load()(store, c.query.c_str(), 1, numbered);
        if (row < 0) return 0;
        if (row == 0) return 1;
    }
}

}  // namespace

void SetMailMergeRows(const MailMergeRows& rows) {
    g_fetch.store(rows.fetch ? rows.fetch : UnavailableFetch);
    g_clear.store(rows.clear ? rows.clear : UnavailableClear);
}

void ResetMailMergeRows() { SetMailMergeRows({nullptr, nullptr}); }

VEXIL_NET_HANDLER(CloserTag) {
    (void)text, (void)store, (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    return 1;
}

VEXIL_NET_HANDLER(MailTag) {
    (void)outputPosition;
    ClearOutput(output);
    Common c;
    std::string address, to, out, content, myHost;
    if (!Attribute(text, store, "ADDRESS", &address) || !Attribute(text, store, "TO", &to) ||
        !ReadCommon(text, store, &c) || !Attribute(text, store, "OUTPUT", &out) ||
        !Attribute(text, store, "CONTENT", &content, "text/plain") ||
        !Attribute(text, store, "MYHOST", &myHost))
        return 0;
    if (c.host.empty()) {
        SetError(store, 1920);
        return 0;
    }
    to = TrimBlanks(to);
    address = TrimBlanks(address);
    // With ADDRESS blank, TO supplies the recipient. The value read here only proves that there is
    // one; the address used is resolved again for each message from the attribute chosen here.
    const bool toOnly = address.empty();
    if (toOnly) address = to;
    if (address.empty()) {
        SetError(store, 710);
        return 0;
    }
    // The variable starts as "false" and turns "true" only when a message stays undelivered, so
    // the page can read it in both cases.
    if (!c.error.empty() && (!CheckVarName(store, c.error.c_str()) || !SetVariable(store, c.error, "false")))
        return 0;
    Template addressText, ccText, bccText, senderText, commentsText, organizationText, priorityText,
        returnPathText;
    // SENDER falls back to FROM, which ReadCommon has already filled.
    if (!ReadTemplate(text, store, toOnly ? "TO" : "ADDRESS", &addressText) ||
        !ReadTemplate(text, store, "CC", &ccText) || !ReadTemplate(text, store, "BCC", &bccText) ||
        !ReadTemplate(text, store, "SENDER", &senderText, &c.fromText) ||
        !ReadTemplate(text, store, "COMMENTS", &commentsText) ||
        !ReadTemplate(text, store, "ORGANIZATION", &organizationText) ||
        !ReadTemplate(text, store, "PRIORITY", &priorityText, nullptr, "normal") ||
        !ReadTemplate(text, store, "RETURNPATH", &returnPathText))
        return 0;
    std::string body;
    if (!TakeBody(store, page, pagePosition, "/iMail", &body)) return 0;

    auto compose = [&](MailMessage* m) {
        // The body is the page's own text, hence page 1, and is resolved anew for each row.
        const Template bodyText{body, 1};
        const std::pair<const Template*, std::string*> fields[] = {
            {&addressText, &m->to},        {&ccText, &m->cc},
            {&bccText, &m->bcc},           {&c.subjectText, &m->subject},
            {&c.fromText, &m->from},       {&c.attachText, &m->attachment},
            {&c.replyToText, &m->replyTo}, {&senderText, &m->sender},
            {&commentsText, &m->comments}, {&organizationText, &m->organization},
            {&priorityText, &m->priority}, {&returnPathText, &m->returnPath},
            {&bodyText, &m->body}};
        for (const auto& [from, to] : fields)
            if (!Resolve(store, *from, to)) return false;
        // Trimmed again, since the earlier trim worked on a separate copy of the value.
        m->to = TrimBlanks(m->to);
        if (!AbsolutePath(store, &m->attachment)) return false;
        m->host = c.host;
        m->port = BoundedInt(c.port);
        m->contentType = content;
        m->heloName = myHost;
        return true;
    };
    // With an ERROR variable the failure becomes 2, a handled outcome; without one, or when the
    // variable cannot be set, it is 0 and the tag fails.
    auto undelivered = [&] { return !c.error.empty() && SetVariable(store, c.error, "true") ? 2 : 0; };
    int sent = MergeLoop(store, c, true, compose, undelivered);
    if (sent == 0) return 0;
    // A handled failure ends the tag as a success, but with empty output and without clearing the
    // column variables. OUTPUT is written only after a result of 1, which includes a query without
    // rows.
    if (sent == 2) return 1;
    if (!BufSet(store, output, out.c_str())) return 0;
    if (!c.query.empty() && !g_clear.load()(store, c.query.c_str())) return 0;
    return 1;
}

// Packs the fax or telex options into the local part of a mail address at the gateway's domain,
// then sends through the same loop as MailTag. It has no OUTPUT attribute, so its output stays
// empty.
VEXIL_NET_HANDLER(FaxGateTag) {
    (void)outputPosition;
    ClearOutput(output);
    Common c;
    std::string to, attn, type, answer, id, bill, cust, logo, notify, cover, offPeak;
    if (!Attribute(text, store, "TO", &to) || !Attribute(text, store, "ATTN", &attn) ||
        !Attribute(text, store, "TYPE", &type, "fax") || !Attribute(text, store, "ANSWER", &answer) ||
        !Attribute(text, store, "ID", &id) || !Attribute(text, store, "BILL", &bill) ||
        !Attribute(text, store, "CUST", &cust) || !Attribute(text, store, "LOGO", &logo) ||
        !Attribute(text, store, "NOTIFY", &notify, "none") ||
        !Attribute(text, store, "COVER", &cover, "true") ||
        !Attribute(text, store, "OFFPEAK", &offPeak, "false") || !ReadCommon(text, store, &c))
        return 0;
    if (to.empty() || id.empty()) {
        SetError(store, 710);
        return 0;
    }
    if (c.host.empty()) {
        SetError(store, 1920);
        return 0;
    }
    char* domain = nullptr;
    if (!GetRegSetting(store, SettingId::FaxGateDomain, &domain)) return 0;
    std::string gateway = domain;
    MemFree(domain);
    // Without the gateway's domain the address would name no host.
    if (gateway.empty()) {
        SetError(store, 1920);
        return 0;
    }

    // Types other than "fax" get the "tlx" prefix. TO 4512, TYPE telanswerback, ANSWER ABC, ID 7
    // and NOTIFY both, at domain gw, give "tlx4512+ABC.ID=7.NTF.CAN@gw"; the same TO and ID as a
    // plain fax give "4512.ID=7@gw".
    bool fax = ascii::equalsNoCase(type, "fax");
    std::string address = fax ? "" : "tlx";
    address += TrimBlanks(to);
    if (ascii::equalsNoCase(type, "telanswerback")) address += "+" + answer;
    if (!attn.empty()) address += "." + attn;
    address += ".ID=" + id;
    if (!bill.empty()) address += ".DB=" + bill;
    if (!cust.empty()) address += ".CR=" + cust;
    if (!logo.empty()) address += ".LG=" + logo;
    // Only the first four letters count, in either case, so "Delivery" becomes "DELI". The default
    // "none" matches no branch and adds nothing.
    std::string note = ascii::toUpper(notify.substr(0, 4));
    if (note == "CANC")
        address += ".CAN";
    else if (note == "BOTH")
        address += ".NTF.CAN";
    else if (note == "DELI")
        address += ".NTF";
    if (!IsTrueText(cover)) address += ".NCOV";
    if (IsTrueText(offPeak)) address += ".OFFPK";
    address += "@" + gateway;

    if (!c.error.empty() && (!CheckVarName(store, c.error.c_str()) || !SetVariable(store, c.error, "false")))
        return 0;
    std::string body;
    if (!TakeBody(store, page, pagePosition, "/iFaxGate", &body)) return 0;

    auto compose = [&](MailMessage* m) {
        // 180 characters pass and 181 give error 1944. The test sits in `compose`, so it runs
        // after the body is taken, and a query without rows does not reach it.
        if (address.size() > 180) {
            SetError(store, 1944);
            return false;
        }
        // The address was built of values read already: its colon variables
        // alone are expanded again, for the row.
        const Template addressText{address, 0}, bodyText{body, 1};
        const std::pair<const Template*, std::string*> fields[] = {
            {&addressText, &m->to},        {&c.subjectText, &m->subject}, {&c.attachText, &m->attachment},
            {&c.replyToText, &m->replyTo}, {&c.fromText, &m->from},       {&bodyText, &m->body}};
        for (const auto& [from, to] : fields)
            if (!Resolve(store, *from, to)) return false;
        // Done after resolving, so blanks that came in with a row's values are replaced as well.
        BlanksToUnderscores(m->to.data());
        if (!AbsolutePath(store, &m->attachment)) return false;
        // Messages that are not faxes go out as upper-case text without an attachment, though the
        // attachment's path must still have resolved above.
        if (!fax) {
            m->attachment.clear();
            m->body = ascii::toUpper(m->body);
        }
        m->sender = m->from;
        m->host = c.host;
        m->port = BoundedInt(c.port);
        return true;
    };
    // Without an ERROR variable the tag reports 1940 for a failed delivery, where MailTag sets no
    // error of its own.
    auto undelivered = [&] {
        if (!c.error.empty()) return SetVariable(store, c.error, "true") ? 2 : 0;
        SetError(store, 1940);
        return 0;
    };
    // The fax gateway's failures are not written to the error log.
    int sent = MergeLoop(store, c, false, compose, undelivered);
    if (sent == 0) return 0;
    // The column variables are cleared only after a full run; a handled failure, 2, skips this and
    // still returns 1.
    if (!c.query.empty() && sent == 1 && !g_clear.load()(store, c.query.c_str())) return 0;
    return 1;
}

}  // namespace vexil::net
