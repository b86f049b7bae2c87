// The control block is read by extension modules built apart from the server:
// its field offsets and size are pinned here, so that a change to the record
// shows up as a failing test rather than as modules reading the wrong field.
#include <gtest/gtest.h>

#include <cstddef>

#include "server/include/form_field.h"
#include "server/include/tcb.h"

namespace {

// One row of a layout table: the name printed on a mismatch, the value the compiler gives, and the
// value it must have. The form test also puts whole record sizes in offset.
struct Field {
    const char* name;
    size_t offset;
    size_t expected;
};

// Makes the text and the offset from one field name, so that they cannot disagree: F(socket, 40)
// becomes Field { "socket", offsetof(TCB, socket), 40 }. A row whose field has been renamed or
// removed stops the build.
#define F(field, at) \
    Field { #field, offsetof(TCB, field), at }

// Rows stand in offset order, so the distance to the next row limits what a field can take: method
// at 380 and url at 444 leave at most 64 bytes for method. When a field grows past its room, the
// rows after it fail, and the first name reported lies just behind the change. Growth into padding
// moves nothing and does not show: is_ssl is at 56 and the next row at 64, so a field there may
// fill all 8 bytes unnoticed.
TEST(TcbLayout, FieldOffsetsAreFixed) {
    // With pointers of another size, the fields after the first pointer would land elsewhere, so
    // such a build skips the test instead of failing it.
    if (sizeof(void*) != 8) GTEST_SKIP() << "offsets are pinned for 64-bit builds";
    const Field fields[] = {
        F(next, 0),
        F(main_window, 8),
        F(service_mode, 16),
        F(ext_trace, 20),
        F(temp_dir, 24),
        F(server_software, 32),
        F(socket, 40),
        F(server_port, 44),
        F(thread_id, 48),
        F(start_ticks, 52),
        F(is_ssl, 56),
        F(client_dns_name, 64),
        F(client_addr_text, 72),
        F(remote_host, 80),
        F(server_name, 88),
        F(url_prefix, 96),
        F(identity_name, 104),
        F(reserved18, 112),
        F(request_line, 120),
        F(http09, 376),
        F(method, 380),
        F(url, 444),
        F(url_params, 1468),
        F(query_string, 2492),
        F(accept, 3516),
        F(if_modified_since, 4540),
        F(range, 4608),
        F(reserved28, 4616),
        F(unless_modified_since, 5636),
        F(referer, 5700),
        F(from, 6724),
        F(user_agent, 6980),
        F(keep_alive, 7236),
        F(authorization, 7240),
        F(auth_type, 7496),
        F(auth_realm, 7504),
        F(auth_user, 7512),
        F(auth_password, 7576),
        F(access_flags, 7640),
        F(content_length, 7644),
        F(content_type, 7648),
        F(content_encoding, 7904),
        F(location, 8160),
        F(last_modified, 9184),
        F(status_text, 9248),
        F(request_header_count, 9312),
        F(request_headers, 9320),
        F(response_header_count, 10920),
        F(response_headers, 10928),
        F(checked_user, 12528),
        F(file_handle, 12592),
        F(status, 12596),
        F(bytes_sent, 12600),
        F(reserved54, 12604),
        F(prev, 12616),
        F(client_ip, 12624),
        F(local_ip, 12628),
        F(local_ip_text, 12632),
        F(host, 12664),
        F(reserved60, 12920),
        F(norm_url, 12924),
        F(cgi_script_name, 13948),
        F(bytes_received, 14972),
        F(ranges, 14976),
        F(range_count, 23168),
        F(ims_length, 23172),
        F(work_buffer, 23176),
        F(thread_handle, 25232),
        F(cgi_event, 25240),
        F(cgi_process, 25244),
        F(cgi_thread, 25248),
        F(reserved72, 25252),
        F(out_buffer, 25256),
        F(out_ptr, 41648),
        F(out_left, 41656),
        F(in_buffer, 41658),
        F(in_end, 49864),
        F(in_left, 49872),
        F(in_ptr, 49880),
        F(head_only, 49888),
        F(access_granted, 49892),
        F(map_depth, 49896),
        F(cgi_temp_base, 49900),
        F(cgi_batch_file, 49964),
        F(cgi_input_file, 50220),
        F(cgi_output_file, 50476),
        F(cgi_accept_file, 50732),
        F(cgi_profile_file, 50988),
        F(temp_file_count, 51244),
        F(log_it, 51248),
        F(access_log, 51252),
        F(request_buffer, 51256),
        F(path_info, 59476),
        F(path_translated, 59732),
        F(script_name, 59988),
        F(assoc_param, 60244),
        F(isapi_headers_sent, 60500),
        F(flush_each_write, 60504),
        F(isapi_done_event, 60508),
        F(time_start, 60512),
        F(time_request, 60520),
        F(time_end, 60528),
        F(server_admin, 60536),
        F(authenticated, 60544),
        F(keep_alive_requested, 60548),
        F(access_rule, 60552),
        F(raw_get, 60560),
        F(no_replace, 60564),
        F(run_as_user, 60568),
        F(nt_user, 60572),
        F(nt_domain, 60700),
        F(user_token, 60832),
        F(own_token, 60840),
        F(anon_token, 60844),
        F(nt_authenticated, 60848),
        F(ntlm_state, 60852),
        F(ntlm_credentials, 60856),
        F(have_credentials, 60872),
        F(have_context, 60876),
        F(ntlm_context, 60880),
        F(ntlm_in, 60896),
        F(ntlm_in_length, 61920),
        F(ntlm_out, 61924),
        F(ntlm_out_length, 62948),
        F(ssl_active, 62952),
        F(ssl_key, 62960),
        F(ssl_context, 62968),
        F(ssl_session, 63008),
        F(ssl_connection, 63016),
    };
    // EXPECT_EQ carries on after a mismatch, so one run lists each row that moved; the name is
    // added because the two numbers alone would not tell which field it was.
    for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
    // Catches what the offsets cannot, a change at the end of the record: ssl_connection starts at
    // 63016 and has the last 8 bytes, 63016 + 8 = 63024, so a field added after it changes the
    // size while the rows above still pass.
    EXPECT_EQ(sizeof(TCB), 63024u);
}

#undef F

// The form decoder's records, which modules read as well.
TEST(TcbLayout, FormRecordsAreFixed) {
    // GTEST_SKIP leaves just the test it stands in, so this one needs its own check.
    if (sizeof(void*) != 8) GTEST_SKIP() << "offsets are pinned for 64-bit builds";
    // Written out by hand because the rows cover two types and mix offsets with sizes. The numbers
    // hang together: field starts at 1056, and 1056 + 1040, the size of form_field, gives the
    // context size 2096.
    const Field fields[] = {
        {"field.value", offsetof(form_field, value), 256},
        {"field.length", offsetof(form_field, length), 264},
        {"field.content_type", offsetof(form_field, content_type), 268},
        {"field.file_name", offsetof(form_field, file_name), 780},
        {"field size", sizeof(form_field), 1040},
        {"context.kind", offsetof(form_context, kind), 12},
        {"context.boundary", offsetof(form_context, boundary), 32},
        {"context.field", offsetof(form_context, field), 1056},
        {"context size", sizeof(form_context), 2096},
    };
    for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
}

}  // namespace
