// The profile file of a Windows CGI run: the request as sections of keys.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text/profile.h"
#include "server/http/accounts.h"
#include "server/http/cgi_internal.h"
#include "server/http/formdata.h"
#include "server/include/tcb.h"

using talvern::Profile;

namespace cgi {

// Builds the whole profile in memory and writes it once at the end. The output and content file
// names are copied from tcb, so those files must have their names before this runs.
void write_profile(const char* method, const RunFiles& run, const AccountToken* account, int kept, TCB* tcb) {
    Profile p;
    // cgi writes its key even when the value is empty, while cgi_present leaves the key out for
    // null or "", so a program sees no Referer key at all when none came.
    auto cgi = [&](const char* key, const std::string& value) { p.set("CGI", key, value); };
    auto cgi_present = [&](const char* key, const char* value) {
        if (value && *value) cgi(key, value);
    };
    cgi("Request Protocol", tcb->http09 ? "HTTP/0.9" : "HTTP/1.0");
    cgi("Request Method", method);
    cgi("Request Keep-Alive", tcb->keep_alive ? "Yes" : "No");
    cgi("Document Root", document_root(tcb));
    cgi("Executable Path", tcb->cgi_script_name);
    cgi_present("Association Parameter", tcb->assoc_param);
    // Logical Path and Physical Path appear together or not at all.
    if (!run.logical_path.empty()) {
        cgi("Logical Path", run.logical_path);
        cgi("Physical Path", tcb->path_translated);
    }
    cgi_present("Query String", run.query.c_str());
    cgi("Server Software", TCB_SERVER_SOFTWARE);
    // A std::string cannot be built from a null pointer, so a missing name becomes empty text.
    cgi("Server Name", tcb->server_name ? tcb->server_name : "");
    cgi("Server Port", std::to_string(tcb->server_port));
    cgi("Server Admin", tcb->server_admin ? tcb->server_admin : "");
    cgi("CGI Version", "WinCGI/1.3b");
    cgi_present("Remote Host", tcb->client_dns_name);
    cgi("Remote Address", tcb->client_addr_text ? tcb->client_addr_text : "");
    cgi_present("Request Range", tcb->range);
    cgi_present("Referer", tcb->referer);
    cgi_present("From", tcb->from);
    cgi_present("User Agent", tcb->user_agent);
    cgi_present("Authenticated Username", tcb->auth_user);
    // The password stays out: the profile is a file, kept in debug mode.
    cgi_present("Authentication Method", tcb->auth_type);
    cgi_present("Authentication Realm", tcb->auth_realm);
    cgi_present("NT Username", tcb->nt_user);
    p.set("System", "GMT Offset", gmt_offset_text());
    p.set("System", "Debug Mode", debug_mode() ? "Yes" : "No");
    p.set("System", "Output File", tcb->cgi_output_file);
    // The form's keys must be in p before p.text() is taken below. A negative content_length is
    // written as 0.
    if (run.content) {
        cgi("Content Type", tcb->content_type);
        cgi("Content Length", std::to_string(tcb->content_length > 0 ? tcb->content_length : 0));
        p.set("System", "Content File", tcb->cgi_input_file);
        decode_form_to_profile(p, tcb);
    }
    // Accepted types: the type up to ';' or a blank, then its parameters.
    const char* a = tcb->accept;
    while (*a) {
        while (*a == ' ' || *a == '\t' || *a == ',') ++a;
        const char* end = std::strchr(a, ',');
        std::string item(a, end ? static_cast<size_t>(end - a) : std::strlen(a));
        // This stops on the comma, not after it; the skip at the top of the loop takes it, along
        // with doubled commas. An empty item can thus occur only at the end of the text.
        a = end ? end : a + item.size();
        if (item.empty()) continue;
        const size_t cut = item.find_first_of("; \t");
        if (cut == std::string::npos) {
            p.set("Accept", item, "Yes");
        } else {
            // Skips the run of separators after the type. "text/html ;" has nothing behind them,
            // so its value is "Yes" like that of a bare type.
            size_t rest = cut + 1;
            while (rest < item.size() && (item[rest] == ' ' || item[rest] == '\t' || item[rest] == ';'))
                ++rest;
            p.set("Accept", item.substr(0, cut), rest < item.size() ? item.substr(rest) : "Yes");
        }
    }
    for (int i = 0; i < tcb->request_header_count; ++i)
        p.set("Extra Headers", tcb->request_headers[i].name,
              tcb->request_headers[i].value ? tcb->request_headers[i].value : "");
    // create_named also stores the path in tcb->cgi_profile_file, where delete_cgi_temp_files
    // finds it, and empties that field on failure.
    const int fd = create_named(tcb->cgi_profile_file, sizeof tcb->cgi_profile_file, ".ini", tcb);
    const bool ok =
        fd >= 0 && write_all(fd, p.text()) && (!account || fchown(fd, account->uid, account->gid) == 0);
    if (fd >= 0) close(fd);
    if (!ok) fail(kept, 500, "Failed to create CGI profile file.", tcb);
    if (account) {
        // The numbered form files are the program's to read as well.
        for (unsigned i = 0; i < tcb->temp_file_count; ++i) {
            // The name must be built just as delete_cgi_temp_files builds it: index 2 gives the
            // base name plus ".002".
            char path[300];
            std::snprintf(path, sizeof path, "%s.%03u", tcb->cgi_temp_base, i);
            if (chown(path, account->uid, account->gid) != 0) {
            }
        }
    }
}

}  // namespace cgi
