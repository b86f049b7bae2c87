// Running CGI programs for requests: the request body spooled to a content
// file, the program started with its environment or profile under a time
// limit, and its output parsed for CGI header lines and sent.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct TCB;

// Runs `program` (a mapped local path) of kind 1, 2 or 4 for the request with
// the undecoded query. With `kept` failures end the transaction without a
// page and the output stays in cgi_output_file for the caller.
void run_cgi(const char* method, const char* program, const char* query, int kind, int kept, TCB* tcb);

extern "C" {
// For modules: the program path may carry path info after the program.
// exec_cgi sends the output; exec_cgi_to_file leaves it open in file_handle
// (header lines included) for the module or for the server to send.
void exec_cgi(const char* method, const char* program, const char* query, int kind, TCB* tcb);
void exec_cgi_to_file(const char* method, const char* program, const char* query, int kind, TCB* tcb);
}

// The environment name of a request header for a program, or "" when the
// header must not reach it (a name the server sets, or one the loader, the
// shell or the C library reads).
std::string header_variable(const char* name);

// A program may name a local document as its reply; the document sender,
// which runs programs, serves it and installs itself here.
using CgiDocumentServer = void (*)(const char* target, TCB* tcb);
void set_cgi_document_server(CgiDocumentServer serve);

// Reads the program's header lines from its output; 1 when they named an
// absolute redirect URL in location. The reply's framing is the server's:
// the program's Transfer-Encoding, Connection and Keep-Alive lines are
// dropped, and its Content-Length only sets `length` (-1 when it gave no
// single valid number). A Status that is no status code breaks the head.
int parse_cgi_header(FILE* output, const char* program, TCB* tcb, int64_t* length = nullptr);

// Removes the request's temporary files and forgets their names.
void delete_cgi_temp_files(TCB* tcb);

// What a command template's escapes stand for.
struct CgiTemplateValues {
    int kind = 4;
    std::string argument;  // ~a, already escaped
    std::string input, batch, output, profile, option;
    std::string program, shell;
};
struct CgiCommand {
    std::vector<std::string> argv;
    std::string directory;  // empty: the server's own
};
// Turns a template into an argument list: words first (blanks split, double
// quotes group), then each word's escapes; a word that comes to nothing goes.
CgiCommand expand_cgi_template(const char* templ, const CgiTemplateValues& values);
// The query as ~a hands it over: a search query (no '=') decoded.
std::string escape_cgi_argument(const char* query);
