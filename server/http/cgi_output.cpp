// Sending a CGI program's output: its head parsed or passed through, a
// redirect or a local document it names, and the body after it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/core/errors.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/cgi.h"
#include "server/http/cgi_internal.h"
#include "server/http/extension_points.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/http/urlmap.h"
#include "server/include/tcb.h"
#include "server/net/netio.h"

namespace {

CgiDocumentServer g_document_server = nullptr;

}  // namespace

namespace cgi {

namespace {

// Output that begins with a CGI head: a redirect, a local document served in
// its place (false: that request took the reply over), or the head and the
// bytes after it.
bool send_parsed_output(FILE* f, const char* program, TCB* tcb) {
    if (debug_mode()) trace("Script output needs header parse.\n");
    tcb->content_length = -1;
    tcb->content_type[0] = 0;
    tcb->location[0] = 0;
    int absolute;
    int64_t declared = -1;
    try {
        absolute = parse_cgi_header(f, program, tcb, &declared);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    if (absolute) {
        std::fclose(f);
        if (debug_mode()) trace("Script indicated redirect to %s\n", tcb->location);
        const std::string target = tcb->location;
        die(302, target.c_str(), tcb);
    }
    const char* loc = tcb->location;
    if (loc[0] == '/' || loc[0] == '\\' || (loc[0] && loc[1] == ':')) {
        std::fclose(f);
        if (debug_mode()) trace("Script returned local document path %s\n", loc);
        const std::string target = loc;
        tcb->location[0] = 0;
        if (debug_mode()) {
            const size_t q = target.find('?');
            trace("CGI -> GET %s, args %s\n", target.substr(0, q).c_str(),
                  q == std::string::npos ? "" : target.c_str() + q + 1);
        }
        // The next program's files replace this one's.
        delete_cgi_temp_files(tcb);
        if (g_document_server) g_document_server(target.c_str(), tcb);
        return false;
    }
    if (debug_mode()) trace("Script: copy remainder of outfile to net\n");
    const long header_size = std::ftell(f);
    std::fclose(f);
    if (g_extension_points.run_post_processors) {
        g_extension_points.run_post_processors(tcb->cgi_output_file, tcb);
    } else {
        tcb->file_handle = open(tcb->cgi_output_file, O_RDONLY | O_CLOEXEC);
        if (tcb->file_handle < 0) die_file_access(tcb->cgi_output_file, errno, tcb);
    }
    struct stat st;
    fstat(tcb->file_handle, &st);
    // The program's own length may only shorten what is sent: the
    // length sent is always that of the bytes that follow.
    int64_t body = st.st_size - header_size;
    if (declared >= 0 && declared < body) body = declared;
    // A status without a body drops what the program printed after its
    // head, which a client reading to the blank line would take for the
    // next reply. 205 has no content either, but says so by its length 0.
    const int status =
        tcb->status_text[0] ? status_named(tcb->status_text, std::strlen(tcb->status_text)) : 200;
    const bool bodiless = status_without_body(status);
    if (bodiless || status == 205) body = 0;
    set_reply_length(static_cast<uint64_t>(std::max<int64_t>(body, 0)), tcb);
    tcb->time_end = file_time_now();
    if (!tcb->http09) send_http_header(tcb, 1);
    tcb->bytes_sent = 0;
    if (tcb->head_only)
        tcb->bytes_sent = -1;
    else if (!bodiless) {
        // The program has ended: its output is all there is.
        reply_complete(tcb);
        nwrite_file(tcb->file_handle, header_size, static_cast<uint64_t>(std::max<int64_t>(body, 0)), tcb);
    }
    return true;
}

// Output the program wrote whole, head and all, sent as it stands.
void send_transparent_output(FILE* f, const char* head, size_t got, bool own_head, TCB* tcb) {
    std::fclose(f);
    tcb->keep_alive = 0;
    if (debug_mode()) trace("CGI Transparent, send outfile to client\n");
    if (own_head)
        if (const int status = status_named(head, got)) tcb->status = status;
    tcb->time_end = file_time_now();
    tcb->file_handle = open(tcb->cgi_output_file, O_RDONLY | O_CLOEXEC);
    if (tcb->file_handle < 0) die_file_access(tcb->cgi_output_file, errno, tcb);
    reply_complete(tcb);
    nwritef(tcb->file_handle, 0, 0xFFFFFFFFu, tcb);
}

}  // namespace

// `raw`: the program wrote the whole response itself.
void send_output(const char* program, bool raw, TCB* tcb) {
    FILE* f = std::fopen(tcb->cgi_output_file, "rbe");
    if (!f) {
        trace("Failed to open CGI output file %s\n%s\n", tcb->cgi_output_file, std::strerror(errno));
        const std::string text = "Couldn't find CGI output from \"" + path_for_client(program, tcb) + "\"";
        die(500, text.c_str(), tcb);
    }
    tcb->status = 200;
    tcb->status_text[0] = 0;
    char head[32] = {0};
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::rewind(f);
    const bool own_head = got >= 7 && ascii::compareNoCaseN(head, "HTTP/1.", 7) == 0;
    const bool transparent = raw || own_head || ascii::compareNoCaseN(file_name_of(program), "nph-", 4) == 0;
    if (transparent)
        send_transparent_output(f, head, got, own_head, tcb);
    else if (!send_parsed_output(f, program, tcb))
        return;
    if (tcb->file_handle >= 0) close(tcb->file_handle);
    tcb->file_handle = -1;
}

}  // namespace cgi

void set_cgi_document_server(CgiDocumentServer serve) { g_document_server = serve; }
