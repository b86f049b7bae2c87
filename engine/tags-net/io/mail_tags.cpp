#include <atomic>
#include <string>

#include "block.h"
#include "directives.h"
#include "execute.h"
#include "logs.h"
#include "mail_merge.h"
#include "memory.h"
#include "net_tags.h"
#include "net_util.h"
#include "services.h"
#include "settings.h"
#include "smtp.h"

namespace vexil::net {
namespace {

int UnavailableFetch(Block* store, const char*, int, bool) {
    SetError(store, 170);
    return -1;
}
int UnavailableClear(Block* store, const char*) {
    SetError(store, 170);
    return 0;
}

std::atomic<decltype(MailMergeRows::fetch)> g_fetch{UnavailableFetch};
std::atomic<decltype(MailMergeRows::clear)> g_clear{UnavailableClear};

bool Resolve(Block* store, std::string* value) {
    char* result = nullptr;
    int ok = ResolveVexil(store, value->c_str(), &result);
    *value = result ? result : "";
    MemFree(result);
    return ok != 0;
}

// The attachment as a full path (an empty name stays empty).
bool AbsolutePath(Block* store, std::string* name) {
    if (name->empty()) return true;
    char* full = nullptr;
    int ok = GetAbsPath(store, name->c_str(), &full);
    *name = full ? full : "";
    MemFree(full);
    return ok != 0;
}

bool SetVariable(Block* store, const std::string& name, const char* value) {
    if (block_revise(store, name.c_str(), value)) return true;
    SetError(store, 110);
    return false;
}

struct Common {
    std::string subject, from, host, secHost, port, attach, replyTo, query, numbers, error;
};

bool ReadCommon(const char* text, Block* store, Common* c) {
    auto settings = CurrentSettings();
    return Attribute(text, store, "SUBJECT", &c->subject) &&
           Attribute(text, store, "FROM", &c->from, settings->mailFrom.c_str()) &&
           Attribute(text, store, "HOST", &c->host, settings->mailHost.c_str()) &&
           Attribute(text, store, "SECHOST", &c->secHost) &&
           Attribute(text, store, "PORT", &c->port, settings->smtpPort.c_str()) &&
           Attribute(text, store, "ATTACH", &c->attach) &&
           Attribute(text, store, "REPLYTO", &c->replyTo, c->from.c_str()) &&
           Attribute(text, store, "QUERY", &c->query) &&
           Attribute(text, store, "NUMBERS", &c->numbers, settings->colNumbers ? "1" : "0") &&
           Attribute(text, store, "ERROR", &c->error);
}

// Sends through the main server, then the backup; true when one took it.
bool Deliver(Block* store, MailMessage message, const std::string& secHost, bool logFailure) {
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
    EmptyOutput(output);
    return 1;
}

VEXIL_NET_HANDLER(MailTag) {
    (void)outputPosition;
    EmptyOutput(output);
    Common c;
    std::string address, to, cc, bcc, sender, comments, organization, priority, out, content, myHost,
        returnPath;
    if (!Attribute(text, store, "ADDRESS", &address) || !Attribute(text, store, "TO", &to) ||
        !Attribute(text, store, "CC", &cc) || !Attribute(text, store, "BCC", &bcc) ||
        !ReadCommon(text, store, &c) || !Attribute(text, store, "SENDER", &sender, c.from.c_str()) ||
        !Attribute(text, store, "COMMENTS", &comments) ||
        !Attribute(text, store, "ORGANIZATION", &organization) ||
        !Attribute(text, store, "PRIORITY", &priority, "normal") || !Attribute(text, store, "OUTPUT", &out) ||
        !Attribute(text, store, "CONTENT", &content, "text/plain") ||
        !Attribute(text, store, "MYHOST", &myHost) || !Attribute(text, store, "RETURNPATH", &returnPath))
        return 0;
    if (c.host.empty()) {
        SetError(store, 1920);
        return 0;
    }
    to = TrimBlanks(to);
    address = TrimBlanks(address);
    if (address.empty()) address = to;
    if (address.empty()) {
        SetError(store, 710);
        return 0;
    }
    if (!c.error.empty() && (!CheckVarName(store, c.error.c_str()) || !SetVariable(store, c.error, "false")))
        return 0;
    std::string body;
    if (!TakeBody(store, page, pagePosition, "/iMail", &body)) return 0;

    auto compose = [&](MailMessage* m) {
        m->to = address, m->cc = cc, m->bcc = bcc, m->subject = c.subject, m->from = c.from;
        m->attachment = c.attach, m->replyTo = c.replyTo, m->sender = sender, m->comments = comments;
        m->organization = organization, m->priority = priority, m->returnPath = returnPath, m->body = body;
        for (std::string* value :
             {&m->to, &m->cc, &m->bcc, &m->subject, &m->from, &m->attachment, &m->replyTo, &m->sender,
              &m->comments, &m->organization, &m->priority, &m->returnPath, &m->body})
            if (!Resolve(store, value)) return false;
        if (!AbsolutePath(store, &m->attachment)) return false;
        m->host = c.host;
        m->port = static_cast<int>(DecimalValue(c.port.c_str()));
        m->contentType = content;
        m->heloName = myHost;
        return true;
    };
    auto undelivered = [&] { return !c.error.empty() && SetVariable(store, c.error, "true") ? 2 : 0; };
    int sent = MergeLoop(store, c, true, compose, undelivered);
    if (sent == 0) return 0;
    if (sent == 2) return 1;
    if (!BufSet(store, output, out.c_str())) return 0;
    if (!c.query.empty() && !g_clear.load()(store, c.query.c_str())) return 0;
    return 1;
}

VEXIL_NET_HANDLER(FaxGateTag) {
    (void)outputPosition;
    EmptyOutput(output);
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

    bool fax = SameText(type, "fax");
    std::string address = fax ? "" : "tlx";
    address += TrimBlanks(to);
    if (SameText(type, "telanswerback")) address += "+" + answer;
    if (!attn.empty()) address += "." + attn;
    address += ".ID=" + id;
    if (!bill.empty()) address += ".DB=" + bill;
    if (!cust.empty()) address += ".CR=" + cust;
    if (!logo.empty()) address += ".LG=" + logo;
    std::string note = AsciiUpper(notify.substr(0, 4));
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
        if (address.size() > 180) {
            SetError(store, 1944);
            return false;
        }
        m->to = address, m->subject = c.subject, m->attachment = c.attach, m->replyTo = c.replyTo;
        m->from = c.from, m->body = body;
        for (std::string* value : {&m->to, &m->subject, &m->attachment, &m->replyTo, &m->from, &m->body})
            if (!Resolve(store, value)) return false;
        BlanksToUnderscores(m->to.data());
        if (!AbsolutePath(store, &m->attachment)) return false;
        if (!fax) {
            m->attachment.clear();
            m->body = AsciiUpper(m->body);
        }
        m->sender = m->from;
        m->host = c.host;
        m->port = static_cast<int>(DecimalValue(c.port.c_str()));
        return true;
    };
    auto undelivered = [&] {
        if (!c.error.empty()) return SetVariable(store, c.error, "true") ? 2 : 0;
        SetError(store, 1940);
        return 0;
    };
    // The fax gateway's failures are not written to the error log.
    int sent = MergeLoop(store, c, false, compose, undelivered);
    if (sent == 0) return 0;
    if (!c.query.empty() && sent == 1 && !g_clear.load()(store, c.query.c_str())) return 0;
    return 1;
}

}  // namespace vexil::net
