/*
 * Ends transactions by throwing ServerException; die and die_html first hand the reply to the
 * installed writer, telling it whether the text is HTML.
 */
#include "server/core/errors.h"

#include "server/include/tcb.h"

namespace {
DieWriter g_die_writer = nullptr;
}  // namespace

void end_transaction() { throw ServerException(kTransactionEnd); }
void raise_fatal() { throw ServerException(kFatalError); }

void set_die_writer(DieWriter writer) { g_die_writer = writer; }

void die(int status, const char* text, TCB* tcb) {
    if (g_die_writer) g_die_writer(status, text, false, tcb);
    // Reached only without a writer or when it returns.
    tcb->status = status;
    end_transaction();
}

void die_html(int status, const char* html, TCB* tcb) {
    if (g_die_writer) g_die_writer(status, html, true, tcb);
    tcb->status = status;
    end_transaction();
}
