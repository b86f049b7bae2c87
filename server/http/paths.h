// Path helpers of the request side.
#pragma once

#include <sys/stat.h>

#include <string>

struct TCB;

// out must hold the path plus 300 characters.
extern "C" int construct_url(char* out, const char* url_path, TCB* tcb);

// Associations, URL parameters, CGI programs.
int lookup_association(const char* path, char* out_program, TCB* tcb);
void refuse_url_params(TCB* tcb);
int find_cgi_program(char* mapped_path, struct stat* st, TCB* tcb);
[[noreturn]] void die_file_not_found(const char* path, TCB* tcb);
// What a reply may show of a file: its path below the document root, else
// the request's URL; never where the server keeps its files.
std::string path_for_client(const char* path, TCB* tcb);

// Makes `target` (a path of this site with an optional "?query") the
// request's URL: decoded, its parameters split off and normalised as a
// request's own, so that access is decided on the path then served. The
// governing entry of the path before it says nothing about the new one.
void take_internal_target(const std::string& target, TCB* tcb);

// Location of a redirect to `target`: its path escaped, the request's URL
// parameters, and the request's query (or else the target's own, escaped).
std::string redirect_target(const char* target, TCB* tcb);

// Takes the first word (up to `stop`) off the front of line into out; a word
// longer than out is a fatal fault after an error-log line.
void getword(char* out, int size, char* line, char stop);
