// The transaction exceptions and `die`, the one routine that sends every
// error, redirect and status reply and ends the transaction. The pages
// themselves belong to the HTTP layer, which installs their writer.
#pragma once

#include <cstdint>

struct TCB;

// Deliberately not derived from std::exception, so a stray
// catch (std::exception&) can never swallow the end of a transaction.
constexpr uint32_t kTransactionEnd = 0xE100000F;  // reply complete or client gone
constexpr uint32_t kFatalError = 0xE1000001;      // configuration error, overflow...

class ServerException {
public:
    explicit ServerException(uint32_t code) : code_(code) {}
    uint32_t code() const { return code_; }
    bool fatal() const { return code_ == kFatalError; }

private:
    uint32_t code_;
};

[[noreturn]] void end_transaction();  // throws ServerException(kTransactionEnd)
[[noreturn]] void raise_fatal();      // throws ServerException(kFatalError)

// die: sends the reply for status (204, 302, 304, 400, 401, 403, 404, 411,
// 413, 414, 500, 501, 1401 for an NTLM challenge, 1501 for a 501 with its
// reason; other codes send no page), logs as the
// status requires and ends the transaction. text is the message, or the
// Location of a 302, or the challenge of a 1401.
[[noreturn]] void die(int status, const char* text, TCB* tcb);
// As die, with a message that is already HTML (its parts escaped by the caller).
[[noreturn]] void die_html(int status, const char* html, TCB* tcb);

// The page writer behind die; it must end the transaction. Until one is
// installed die records the status and ends the transaction silently.
using DieWriter = void (*)(int status, const char* text, bool is_html, TCB* tcb);
void set_die_writer(DieWriter writer);
