/*
 * Splits a url-encoded or multipart request body into named fields, for two kinds of consumer.
 * decode_form_to_profile maps the spooled body read-only and sorts each field into a profile
 * section by type and size, while open_form_decoder, decode_next_field and close_form_decoder,
 * called in that order, walk a buffer the caller supplies. Both choose the format through
 * form_kind and take multipart bodies apart with read_part, which moves a cursor from one
 * delimiter to the next. Malformed multipart input ends the request with 400 from inside, so
 * callers see only "a field" or "no more".
 */
#include "server/http/formdata.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text/profile.h"
#include "server/core/errors.h"
#include "server/core/tempname.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/request.h"

namespace {

constexpr char kTag[] = "TVAPICTX";
constexpr char kMalformed[] = "Malformed multipart/form-data";
// Counts raw bytes of a url-encoded name, before escapes are decoded.
constexpr size_t kProfileKeyMax = 59;
constexpr size_t kModuleKeyMax = 255;
// Three times kHugeDecoded: an escape packs three raw bytes into one, so a longer raw value must
// decode to more than 65536 bytes and need not be decoded to find out.
constexpr size_t kHugeRaw = 196608;
constexpr size_t kHugeDecoded = 65536;
constexpr size_t kLiteralMax = 254;

// A missing boundary is kept apart from none because open_form_decoder answers it with 400 and a
// non-form type with 500; decode_form_to_profile ignores both.
enum class FormKind { none, urlencoded, multipart, multipart_no_boundary };

void trim_blanks_right(char* s) {
    size_t n = std::strlen(s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = 0;
}

// The kind of the request's content type; the boundary of a multipart body.
FormKind form_kind(TCB* tcb, char* boundary, size_t size) {
    // The header name is put in front so that the general header parser can split the type from
    // its parameters.
    std::string line = "Content-Type: ";
    line += tcb->content_type;
    header_field f;
    parse_header_field(line.c_str(), &f, kMaxHeaderParams, tcb);
    if (!f.value) return FormKind::none;
    trim_blanks_right(f.value);
    if (!ascii::compareNoCase(f.value, "application/x-www-form-urlencoded") ||
        !ascii::compareNoCase(f.value, "application/www-form-urlencoded"))
        return FormKind::urlencoded;
    if (ascii::compareNoCase(f.value, "multipart/form-data")) return FormKind::none;
    // Only params[0] is looked at, so a boundary in a later slot counts as missing.
    if (f.param_count < 1 || ascii::compareNoCase(f.params[0].name, "boundary") || !f.params[0].value)
        return FormKind::multipart_no_boundary;
    copy_text(boundary, size, f.params[0].value);
    return FormKind::multipart;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '+' to blank and %-escapes, in place; an escape without two hex digits
// stays as it is. Returns the decoded length.
size_t form_decode(char* s, size_t n) {
    // out never gets ahead of i, so decoding in place cannot overwrite a byte that is still to be
    // read.
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && i + 2 < n) {
            // Both digits lie inside n here; a "%4" at the very end is copied as it stands.
            // "a%41+" becomes "aA " with length 3.
            int hi = hex_digit(s[i + 1]);
            int lo = hex_digit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                c = static_cast<char>(hi * 16 + lo);
                i += 2;
            }
        }
        s[out++] = c;
    }
    return out;
}

// Works on a copy, since the profile path reads from a read-only mapping.
std::string decoded(const char* s, size_t n) {
    std::string out(s, n);
    out.resize(form_decode(out.data(), out.size()));
    return out;
}

// Short printable text without double quotes; a trailing CR LF is cut off.
bool literal_value(std::string& v) {
    // The recursion strips repeated CR LF pairs, and v changes only if the shortened text passes,
    // so a rejected value keeps all its bytes for the external file. A 256-byte value ending in CR
    // LF is measured as 254 and can still pass.
    if (v.size() >= 2 && v.compare(v.size() - 2, 2, "\r\n") == 0) {
        std::string cut = v.substr(0, v.size() - 2);
        if (!literal_value(cut)) return false;
        v = std::move(cut);
        return true;
    }
    if (v.size() > kLiteralMax) return false;
    // unsigned char makes bytes from 0x80 up compare as large numbers, not negative ones. Tab is
    // the one control character let through, and empty text passes.
    for (unsigned char c : v)
        if (c == '"' || c == 0x7f || (c < 0x20 && c != '\t') || c > 0x7f) return false;
    return true;
}

// One part of a multipart body, its data left where it is.
struct Part {
    // Empty text stands for a header or parameter that was absent or empty. The pointers below
    // lead into the body, so a Part must not outlive it.
    char name[256] = "";
    char type[256] = "";
    char encoding[256] = "";
    char file_name[256] = "";
    const char* headers = nullptr;  // first header line
    const char* data = nullptr;
    size_t length = 0;
    size_t whole = 0;  // from the first header line to the data's end
};

// false at the closing delimiter or the end of the content.
bool read_part(const char* boundary, const char** cursor, const char* end, Part* part, bool module,
               TCB* tcb) {
    if (*cursor >= end) return false;
    char line[1024];
    read_form_line(line, sizeof line, cursor, end);
    // The delimiter line is "--" plus the boundary; a further "--" marks the closing one. With
    // boundary "X", skip is 3 and "--X--" leaves "--". The length test keeps line + skip inside
    // the text.
    size_t skip = std::strlen(boundary) + 2;
    if (std::strlen(line) >= skip && !std::strcmp(line + skip, "--")) return false;
    part->headers = *cursor;
    const char* blank;
    for (;;) {
        // Remembers where each line starts, so that after the loop it points at the empty line.
        // Content that runs out also reads as an empty line, which ends the loop; the boundary
        // search below then answers 400.
        blank = *cursor;
        read_form_line(line, sizeof line, cursor, end);
        if (!*line) break;
        header_field f;
        parse_header_field(line, &f, kMaxHeaderParams, tcb);
        const char* value = f.value ? f.value : "";
        if (f.value) trim_blanks_right(f.value);
        if (!ascii::compareNoCase(f.name, "Content-Disposition")) {
            // A disposition of another kind, or one without parameters, cannot name a field and is
            // refused.
            if (ascii::compareNoCase(value, "form-data") || f.param_count == 0) die(400, kMalformed, tcb);
            for (int i = 0; i < f.param_count; ++i) {
                const header_param& p = f.params[i];
                const char* v = p.value ? p.value : "";
                if (!ascii::compareNoCase(p.name, "name"))
                    copy_text(part->name, sizeof part->name, v);
                else if (!ascii::compareNoCase(p.name, "filename"))
                    copy_text(part->file_name, sizeof part->file_name, v);
                else if (tracing(kTraceCgi))
                    trace("Unknown param %s=\"%s\" in cont-disp\n", p.name, v);
            }
        } else if (!ascii::compareNoCase(f.name, "Content-Type")) {
            copy_text(part->type, sizeof part->type, value);
            for (int i = 0; i < f.param_count; ++i) {
                const header_param& p = f.params[i];
                // The boundary parameter goes unreported because a multipart/mixed part is handed
                // on with its header lines, where the consumer can find it.
                if (ascii::compareNoCase(p.name, "boundary") && tracing(kTraceCgi))
                    trace("Unknown param %s=\"%s\" in cont-type\n", p.name, p.value ? p.value : "");
            }
        } else if (!ascii::compareNoCase(f.name, "Content-Transfer-Encoding")) {
            copy_text(part->encoding, sizeof part->encoding, value);
            if (module && tracing(kTraceCgi))
                for (int i = 0; i < f.param_count; ++i)
                    trace("Unknown param %s=\"%s\" in cont-xfr-enc\n", f.params[i].name,
                          f.params[i].value ? f.params[i].value : "");
        } else if (tracing(kTraceCgi)) {
            trace("Unknown header %s=%s in form-data part\n", f.name, value);
        }
    }
    part->data = *cursor;
    // From the blank line itself, so that empty data still finds its delimiter.
    const char* cursor2 = blank;
    const char* data_end = find_form_boundary(boundary, &cursor2, end, tcb);
    *cursor = cursor2;
    // With empty data the blank line's own break is the one before the delimiter, so data_end lies
    // before data and the length is 0, not a wrapped difference.
    part->length = data_end > part->data ? static_cast<size_t>(data_end - part->data) : 0;
    // The search started at the blank line, which is never before headers, so this cannot go
    // negative.
    part->whole = static_cast<size_t>(data_end - part->headers);
    return true;
}

// Names made unique among consecutive repeats: x, x, x give x, x_1, x_2.
struct RepeatNames {
    // Holds the plain name without its suffix. Only neighbours are compared, so x, y, x stays
    // unchanged.
    std::string previous;
    int counter = 1;
    // Without this flag a first field with an empty name would match the initial empty previous
    // and become "_1".
    bool any = false;
    std::string unique(const std::string& name) {
        if (any && name == previous) return name + "_" + std::to_string(counter++);
        previous = name;
        any = true;
        counter = 1;
        return name;
    }
};

// Chooses the profile section and text form of a field. Offsets are counted from base, which must
// be the start of the mapped spool file for them to hold as file positions.
class ProfileWriter {
public:
    ProfileWriter(talvern::Profile& profile, const char* base, TCB* tcb)
        : profile_(profile), content_(base), tcb_(tcb) {}

    // Records where the value lies instead of copying it: 70000 bytes starting at offset 5 give "5
    // 70000". A url-encoded value stays encoded there, and the length is the raw one.
    void huge(const std::string& key, const char* raw, size_t length) {
        char v[64];
        std::snprintf(v, sizeof v, "%lu %lu", static_cast<unsigned long>(raw - content_),
                      static_cast<unsigned long>(length));
        profile_.set("Form Huge", key, v);
    }
    // The span begins at the part's first header line, so its nested boundary is included.
    void multipart(const std::string& key, const char* start, size_t length) {
        char v[64];
        std::snprintf(v, sizeof v, "%lu %lu", static_cast<unsigned long>(start - content_),
                      static_cast<unsigned long>(length));
        profile_.set("Form Multipart", key, v);
    }
    // Literal when it can be, else a numbered file.
    void value(const std::string& key, std::string v) {
        // On success v may have lost its trailing CR LF; on failure it is untouched, so the file
        // and the size written after its path agree.
        if (literal_value(v)) {
            profile_.set("Form Literal", key, v);
            return;
        }
        std::string path = external(v.data(), v.size());
        profile_.set("Form External", key, path + " " + std::to_string(v.size()));
    }
    void file(const std::string& key, const Part& p) {
        // A file part goes to a numbered file whatever its length, even when it is empty.
        std::string path = external(p.data, p.length);
        // Large enough for a 299-character path and three 255-character texts with the length and
        // punctuation.
        char v[1400];
        std::snprintf(v, sizeof v, "[%s] %lu %s %s [%s]", path.c_str(), static_cast<unsigned long>(p.length),
                      *p.type ? p.type : "text/plain", *p.encoding ? p.encoding : "binary",
                      *p.file_name ? p.file_name : "unknown");
        profile_.set("Form File", key, v);
    }

private:
    std::string external(const char* data, size_t length) {
        char path[300];
        // The running count makes each name distinct: a count of 7 ends the path in ".007".
        std::snprintf(path, sizeof path, "%s.%03d", tcb_->cgi_temp_base, tcb_->temp_file_count);
        int fd = open_temp_file(path, 0);
        if (fd < 0) fail(path, errno);
        // Counted as soon as the file exists, so that one whose writing fails further on is
        // included.
        ++tcb_->temp_file_count;
        size_t done = 0;
        while (done < length) {
            // write may take only part of the data, so the loop resumes at done, and an
            // interrupted call is repeated.
            ssize_t n = write(fd, data + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // errno is saved before close can change it. A return of 0 sets no errno, so it is
                // reported as a full disk.
                int e = n < 0 ? errno : ENOSPC;
                close(fd);
                fail(path, e);
            }
            done += static_cast<size_t>(n);
        }
        close(fd);
        return path;
    }
    [[noreturn]] void fail(const char* path, int e) {
        trace("WinCGI: failed to create %s, %s\n", path, std::strerror(e));
        die(500, "Failed to create WinCGI external form data file", tcb_);
    }

    talvern::Profile& profile_;
    const char* content_;
    TCB* tcb_;
};

// One url-encoded field into the profile; false at the end.
bool profile_urlencoded(const char** cursor, const char* end, RepeatNames& names, ProfileWriter& out) {
    const char* p = *cursor;
    if (p >= end) return false;
    const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
    const char* name_end = eq ? eq : end;
    size_t name_len = static_cast<size_t>(name_end - p);
    if (name_len > kProfileKeyMax) {
        trace("exec: form key exceeded max length of %d.\n", 64);
        name_len = kProfileKeyMax;
    }
    std::string name = decoded(p, name_len);
    // Without a further '=' the rest is a name with an empty value, and the cursor at end makes
    // the next call return false.
    if (!eq) {
        *cursor = end;
        if (name.empty()) return false;
        out.value(names.unique(name), "");
        return true;
    }
    // The key is fixed before the value's size is known, so huge values take part in the numbering
    // too: "a=1&a=2" gives a and a_1.
    std::string key = names.unique(name);
    const char* v = eq + 1;
    const char* amp = static_cast<const char*>(std::memchr(v, '&', static_cast<size_t>(end - v)));
    const char* v_end = amp ? amp : end;
    *cursor = amp ? amp + 1 : end;
    size_t raw = static_cast<size_t>(v_end - v);
    if (raw > kHugeRaw) {
        out.huge(key, v, raw);
        return true;
    }
    std::string value = decoded(v, raw);
    // The exact test, on decoded length: 150000 raw bytes of "%41" decode to 50000 and are kept,
    // while 150000 plain letters are recorded as huge.
    if (value.size() > kHugeDecoded) {
        out.huge(key, v, raw);
        return true;
    }
    out.value(key, std::move(value));
    return true;
}

bool profile_multipart(const char* boundary, const char** cursor, const char* end, RepeatNames& names,
                       ProfileWriter& out, TCB* tcb) {
    Part part;
    if (!read_part(boundary, cursor, end, &part, false, tcb)) return false;
    std::string key = names.unique(part.name);
    // The order matters: a mixed part has a type and would otherwise be taken for a file. Only a
    // part with no type, encoding or file name is a plain value, and up to 65536 bytes it is
    // stored as one.
    if (!ascii::compareNoCase(part.type, "multipart/mixed"))
        out.multipart(key, part.headers, part.whole);
    else if (*part.type || *part.encoding || *part.file_name)
        out.file(key, part);
    else if (part.length > kHugeDecoded)
        out.huge(key, part.data, part.length);
    else
        out.value(key, std::string(part.data, part.length));
    return true;
}

// Releases the mapping and descriptor when the scope ends, the early return for an empty body
// included; the initial values mark what was never obtained.
struct Mapping {
    int fd = -1;
    void* base = MAP_FAILED;
    size_t size = 0;
    ~Mapping() {
        if (base != MAP_FAILED) munmap(base, size);
        if (fd >= 0) close(fd);
    }
};

}  // namespace

void read_form_line(char* out, size_t size, const char** cursor, const char* end) {
    const char* p = *cursor;
    size_t n = 0;
    while (p < end && *p != '\r' && *p != '\n') {
        // An overlong line is cut to size - 1 characters, but the cursor still passes all of it.
        if (n + 1 < size) out[n++] = *p;
        ++p;
    }
    if (size) out[n] = 0;
    // CR LF, a lone CR and a lone LF each end a line, and just one break is consumed, so an empty
    // line is seen as such.
    if (p < end && *p == '\r') {
        ++p;
        if (p < end && *p == '\n') ++p;
    } else if (p < end && *p == '\n') {
        ++p;
    }
    *cursor = p;
}

const char* find_form_boundary(const char* boundary, const char** cursor, const char* end, TCB* tcb) {
    size_t blen = std::strlen(boundary);
    for (const char* p = *cursor; p < end; ++p) {
        size_t brk;
        if (*p == '\r' && p + 1 < end && p[1] == '\n')
            brk = 2;
        else if (*p == '\r' || *p == '\n')
            brk = 1;
        else
            continue;
        // Keeps the comparison inside the content; no later position has more room, so the search
        // can stop. With boundary "X" a CR LF break needs 5 bytes.
        if (static_cast<size_t>(end - p) < brk + 2 + blen) break;
        // The cursor stays on the dashes because read_part expects the delimiter as the first line
        // of its next call.
        if (p[brk] == '-' && p[brk + 1] == '-' && !std::memcmp(p + brk + 2, boundary, blen)) {
            *cursor = p + brk;
            return p;
        }
    }
    die(400, kMalformed, tcb);
}

void decode_form_to_profile(talvern::Profile& profile, TCB* tcb) {
    char boundary[1024] = "";
    FormKind kind = form_kind(tcb, boundary, sizeof boundary);
    // Other content is no error here: the profile simply gets no form sections.
    if (kind != FormKind::urlencoded && kind != FormKind::multipart) return;
    Mapping m;
    m.fd = open(tcb->cgi_input_file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (m.fd < 0) {
        trace("form-decode: Failed to open %s, code=%d\n", tcb->cgi_input_file, errno);
        die(500, "Failed to open HTTP content spool file", tcb);
    }
    struct stat st;
    // The largest body accepted is 2147483647 bytes; a failed fstat ends the same way.
    if (fstat(m.fd, &st) != 0 || st.st_size >= 0x80000000LL)
        die(400, "Request content exceeds 2GB server limit", tcb);
    // mmap refuses a length of 0, and an empty body has no fields.
    if (st.st_size == 0) return;
    m.size = static_cast<size_t>(st.st_size);
    m.base = mmap(nullptr, m.size, PROT_READ, MAP_PRIVATE, m.fd, 0);
    if (m.base == MAP_FAILED) {
        trace("Failed to map view of content, code = %d", errno);
        die(500, "Failed to map request content into VM", tcb);
    }
    const char* start = static_cast<const char*>(m.base);
    const char* end = start + m.size;
    const char* cursor = start;
    // Shared by all calls of the loops below, since repeats are recognised from one field to the
    // next.
    RepeatNames names;
    ProfileWriter out(profile, start, tcb);
    if (kind == FormKind::urlencoded)
        while (profile_urlencoded(&cursor, end, names, out)) {
        }
    else
        while (profile_multipart(boundary, &cursor, end, names, out, tcb)) {
        }
}

extern "C" form_context* open_form_decoder(char* content, int length, TCB* tcb) {
    // The 0 byte is needed because decode_next_field may write its terminator at content[length]
    // when the last value runs to the end.
    if (!content || length < 0 || content[length] != 0)
        die(500, "Missing or unreadable null-char in form data.", tcb);
    char boundary[1024] = "";
    FormKind kind = form_kind(tcb, boundary, sizeof boundary);
    if (kind == FormKind::none) {
        std::string message = "Attempt to decode non-form data type \"";
        message += tcb->content_type;
        message += '"';
        die(500, message.c_str(), tcb);
    }
    if (kind == FormKind::multipart_no_boundary) die(400, "Illegal format in multipart/form-data", tcb);
    // Belongs to the caller until close_form_decoder deletes it. The content is not copied, so the
    // buffer must outlive the context.
    auto* ctx = new form_context{};
    std::memcpy(ctx->tag, kTag, sizeof kTag);
    ctx->kind = kind == FormKind::urlencoded ? 1 : 0;
    ctx->cursor = content;
    ctx->end = content + length;
    copy_text(ctx->boundary, sizeof ctx->boundary, boundary);
    return ctx;
}

static void check_context(form_context* ctx, TCB* tcb) {
    if (!ctx || std::memcmp(ctx->tag, kTag, sizeof kTag) != 0)
        die(500, "Corrupt TVAPI form decoder context.", tcb);
}

extern "C" form_field* decode_next_field(form_context* ctx, TCB* tcb) {
    check_context(ctx, tcb);
    // The field lives inside the context, so each call overwrites the one returned before.
    form_field& f = ctx->field;
    f = form_field{};
    char* end = ctx->end;
    if (ctx->kind == 0) {
        Part part;
        const char* cursor = ctx->cursor;
        if (!read_part(ctx->boundary, &cursor, end, &part, true, tcb)) {
            // Moves to the end so that further calls return null as well.
            ctx->cursor = end;
            return nullptr;
        }
        ctx->cursor = const_cast<char*>(cursor);
        copy_text(f.name, sizeof f.name, part.name);
        copy_text(f.content_type, sizeof f.content_type, part.type);
        copy_text(f.transfer_encoding, sizeof f.transfer_encoding, part.encoding);
        copy_text(f.file_name, sizeof f.file_name, part.file_name);
        bool mixed = !ascii::compareNoCase(part.type, "multipart/mixed");
        // The module's own buffer: the pointers are handed back writable.
        f.value = const_cast<char*>(mixed ? part.headers : part.data);
        // Nothing is written into a multipart buffer, so the value is bounded by length and has no
        // 0 byte of its own.
        f.length = static_cast<int>(mixed ? part.whole : part.length);
        return &f;
    }
    char* p = ctx->cursor;
    if (p >= end) return nullptr;
    char* eq = static_cast<char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
    char* name_end = eq ? eq : end;
    size_t name_len = static_cast<size_t>(name_end - p);
    if (name_len > kModuleKeyMax) {
        trace("TVAPI: form key exceeded max length of %d.\n", 256);
        name_len = kModuleKeyMax;
    }
    std::string name = decoded(p, name_len);
    copy_text(f.name, sizeof f.name, name.c_str());
    if (!eq) {
        ctx->cursor = end;
        // A name without '=' is returned with no value assigned.
        return name.empty() ? nullptr : &f;
    }
    char* v = eq + 1;
    char* amp = static_cast<char*>(std::memchr(v, '&', static_cast<size_t>(end - v)));
    char* v_end = amp ? amp : end;
    if (amp) *amp = 0;
    ctx->cursor = amp ? amp + 1 : end;
    // Decoding never lengthens the text, so the 0 written next falls at v_end at the latest. For
    // "a=x%21&b=2" the value becomes "x!" with n = 2, and the cursor is at "b". The buffer is
    // altered, so it cannot be decoded a second time.
    size_t n = form_decode(v, static_cast<size_t>(v_end - v));
    v[n] = 0;
    f.value = v;
    f.length = static_cast<int>(n);
    return &f;
}

extern "C" void close_form_decoder(form_context* ctx, TCB* tcb) {
    check_context(ctx, tcb);
    std::memset(ctx->tag, 0, sizeof ctx->tag);
    // The last field returned goes with the context.
    delete ctx;
}
