// The form-data decoder: url-encoded and multipart request bodies, field by
// field for extension modules, or into the form sections of a profile.
#pragma once

#include <cstddef>

#include "server/include/form_field.h"
#include "server/include/tcb.h"

namespace talvern {
class Profile;
}

extern "C" {
// content holds length bytes followed by a 0 byte.
form_context* open_form_decoder(char* content, int length, TCB* tcb);
// The next field, or null when none is left.
form_field* decode_next_field(form_context* ctx, TCB* tcb);
void close_form_decoder(form_context* ctx, TCB* tcb);
}

// Writes the form sections of a program's profile from the spooled body in
// cgi_input_file; long or binary values go to numbered files beside it.
void decode_form_to_profile(talvern::Profile& profile, TCB* tcb);

// Shared helpers over [*cursor, end).
void read_form_line(char* out, size_t size, const char** cursor, const char* end);
// Leaves *cursor on the "--" of the next delimiter and returns where the line
// break before it starts; no delimiter ends the request with 400.
const char* find_form_boundary(const char* boundary, const char** cursor, const char* end, TCB* tcb);
