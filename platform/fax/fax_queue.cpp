/*
 * Sends one text as a job to a CUPS queue, over a single connection that all the steps share. The
 * queue is checked first, then the job is created with its number, then the text is streamed into
 * it as its only document. A failure before the job exists needs no undoing; one after it cancels
 * the job.
 */
#include "platform/fax/fax_queue.h"

#include <cups/cups.h>

#include <memory>

namespace fax {
namespace {

// unique_ptr calls these deleters only for non-null handles, so a failed connection or request
// needs no special case.
struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Http = std::unique_ptr<http_t, HttpClose>;
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

std::string PrinterUri(const std::string& queue) {
    char uri[HTTP_MAX_URI];
    // The formatted path is percent-encoded, so a queue name with spaces or other reserved
    // characters still makes a valid URI.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.c_str());
    return uri;
}

// The queue exists and is not stopped.
bool QueueReady(http_t* http, const std::string& uri) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-state");
    // cupsDoRequest frees the request itself, so only the response is owned here.
    Ipp response(cupsDoRequest(http, request, "/"));
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) return false;
    ipp_attribute_t* state = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM);
    // A busy queue counts as ready, since it can still hold new jobs; a reply without the state
    // does not.
    return state && ippGetInteger(state, 0) != IPP_PSTATE_STOPPED;
}

// The new job's id, or 0.
int CreateJob(http_t* http, const std::string& uri, const std::string& number, const std::string& title) {
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    // A text, so that a number's leading zeros and signs arrive as written.
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_TEXT, "phone", nullptr, number.c_str());
    Ipp response(cupsDoRequest(http, request, "/"));
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) return 0;
    ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
    // Zero serves as the failure value because IPP job ids start at 1.
    return id ? ippGetInteger(id, 0) : 0;
}

}  // namespace

SendResult SendTextJob(const std::string& queue, const std::string& number, const std::string& title,
                       const std::string& text) {
    if (queue.empty()) return SendResult::Unreachable;
    // Blocking mode, with at most 30,000 ms to connect.
    Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr));
    if (!http) return SendResult::Unreachable;
    std::string uri = PrinterUri(queue);
    if (!QueueReady(http.get(), uri)) return SendResult::Unreachable;
    int job = CreateJob(http.get(), uri, number, title);
    if (job <= 0) return SendResult::Refused;
    bool sent = cupsStartDocument(http.get(), queue.c_str(), job, title.c_str(), CUPS_FORMAT_TEXT, 1) ==
                HTTP_STATUS_CONTINUE;
    if (sent) {
        if (!text.empty() &&
            cupsWriteRequestData(http.get(), text.data(), text.size()) != HTTP_STATUS_CONTINUE)
            sent = false;
        // Finishing is needed even after a failed write or for an empty text: it ends the request
        // and reads the server's verdict on the document.
        if (cupsFinishDocument(http.get(), queue.c_str()) > IPP_STATUS_OK_CONFLICTING) sent = false;
    }
    if (!sent) {
        // Without this the job would stay on the queue with no complete document.
        cupsCancelJob2(http.get(), queue.c_str(), job, 0);
        return SendResult::Refused;
    }
    return SendResult::Sent;
}

}  // namespace fax
