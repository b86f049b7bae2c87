// What the files of a CGI run share: the run's request data, the helpers
// every step uses, and the steps cgi.cpp strings together. Internal to the
// CGI files; the rest of the server sees cgi.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct AccountToken;
struct TCB;

namespace cgi {

// What the steps of one run take from its request.
struct RunFiles {
    std::string query;
    std::string logical_path;
    bool content = false;
};

// cgi.cpp: the run.
bool debug_mode();
// In kept mode a failure ends the transaction without a page.
[[noreturn]] void fail(int kept, int status, const char* text, TCB* tcb);
const char* file_name_of(const char* path);

// cgi_env.cpp: the environment.
std::string gmt_offset_text();
const std::vector<std::string>& server_environment();
std::string document_root(TCB* tcb);
std::vector<std::string> build_cgi_environment(const char* method, const RunFiles& run, TCB* tcb);

// cgi_tempfiles.cpp: the run's files.
void make_base_name(const std::string& folder, int kept, TCB* tcb);
std::string base_plus(const char* suffix, TCB* tcb);
int create_named(char* field, size_t size, const char* suffix, TCB* tcb);
bool write_all(int fd, const std::string& text);
std::string account_folder(const AccountToken* account, int kept, TCB* tcb);
void write_accept_file(int kept, TCB* tcb);

// cgi_profile.cpp: the Windows CGI profile.
void write_profile(const char* method, const RunFiles& run, const AccountToken* account, int kept, TCB* tcb);

// cgi_spawn.cpp: starting the program and waiting for it.
struct Child {
    std::vector<std::string> argv, env;
    std::string directory;
    int in = -1, out = -1;
    bool use_env = false;
};
void close_std(Child& c);
void spawn_wait(Child& c, bool direct, int kept, TCB* tcb);

// cgi_output.cpp: sending the output.
void send_output(const char* program, bool raw, TCB* tcb);

}  // namespace cgi
