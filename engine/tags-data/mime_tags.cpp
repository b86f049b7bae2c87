// Downloads, uploads and MIME messages: a file as the response body, the name
// and bytes of an uploaded file, and the parts of a multipart message.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/block.h"
#include "engine/core/codecs.h"
#include "engine/core/memory.h"
#include "engine/core/resolver.h"
#include "engine/core/services.h"
#include "engine/core/tags.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "platform/text/ascii.h"

namespace vexil::data {
namespace {

// Moves bytes between files, the request body and the store. A download reads a file into the
// store as the response body, the upload handlers search the posted body for a part's file name or
// content, and the message handler takes one part out of a text held in a variable. That last one
// is called repeatedly, each call handing back the offset where the next begins. The parsing works
// on views and offsets into the original text, and copies are made for the values handed on.
constexpr std::size_t npos = std::string_view::npos;

using ascii::findNoCase;

std::string ContentType(Block* store) { return ServerFactText(store, "i_content_type"); }

// The boundary of an upload: what follows the first "=" of the content type.
bool UploadBoundary(Block* store, std::string* boundary) {
    std::string type = ContentType(store);
    std::size_t equals = type.find('=');
    // An "=" at the very end leaves no boundary and fails; "multipart/form-data; boundary=XY"
    // gives "XY".
    if (equals == std::string::npos || equals + 1 == type.size()) return false;
    *boundary = type.substr(equals + 1);
    return true;
}

// "Name: value" anywhere in a header block (which ends with its last line's
// CR LF), without case; the value up to the line's end, leading blanks dropped.
bool HeaderValue(std::string_view header, std::string_view name, std::string* value) {
    value->clear();
    std::size_t at = findNoCase(header, std::string(name) + ":");
    if (at == npos) return false;
    // For "Content-Type: text/plain" the name has 12 characters, so the value is read from 13, the
    // blank, and starts at 14.
    std::size_t from = at + name.size() + 1;
    std::size_t end = header.find("\r\n", from);
    if (end == npos) return false;
    while (from < end && header[from] == ' ') ++from;
    *value = header.substr(from, end - from);
    return true;
}

int SetNamed(Block* store, const Attr& name, std::string_view value) {
    // An attribute the page left out means the value is not wanted, which counts as success.
    if (name.empty()) return 1;
    return block_revise(store, name.c_str(), std::string(value).c_str()) ? 1 : Fail(store, 110);
}

// The content of a part, decoded by its transfer encoding when asked.
int PartContent(Block* store, std::string_view header, std::string_view body, bool decode,
                std::string* content) {
    std::string encoding;
    // A part without this header, or with another encoding, falls through and is copied as it
    // stands.
    if (decode && HeaderValue(header, "content-transfer-encoding", &encoding)) {
        bool base64 = findNoCase(encoding, "base64") == 0, uu = findNoCase(encoding, "uuencode") == 0;
        if (base64 || uu) {
            std::string source(body);
            char* buffer = nullptr;
            std::size_t n = 0;
            int ok = base64 ? Base64Decode(store, source.c_str(), &buffer, &n)
                            : UUDecode(store, source.c_str(), &buffer);
            // Taken as a C string, so decoded content ends at its first zero byte.
            if (ok) *content = buffer ? buffer : "";
            MemFree(buffer);
            return ok;
        }
    }
    *content = body;
    return 1;
}

}  // namespace

VEXIL_DATA_HANDLER(DownloadTag) {
    ClearOutput(output);
    Attr type, deleteFile, file;
    if (!type.Read(text, store, "TYPE", "") || !deleteFile.Read(text, store, "DELETEFILE", "false") ||
        !file.Read(text, store, "FILE", ""))
        return 0;
    if (!block_revise(store, "VEXIL_CONTENT_TYPE", type.c_str())) return Fail(store, 110);
    // Without FILE the tag only sets the content type.
    if (file.empty()) return 1;
    std::string path;
    if (!FullPathOf(store, file.c_str(), &path)) return 0;
    char* bytes = nullptr;
    int count = 0;
    if (!::iReadFile(store, path.c_str(), 0, &count, &bytes, 1)) {
        MemFree(bytes);
        return 0;
    }
    // The stored data is exactly the file's bytes.
    char* exact = MemRealloc(bytes, static_cast<std::size_t>(count));
    // When the resize fails, bytes still names the first block, so the MemFree below releases the
    // right one either way.
    if (exact) bytes = exact;
    int ok = exact && block_revise_data(store, "i_priv_download", bytes) &&
             block_revise(store, "i_priv_cl", std::to_string(count).c_str());
    MemFree(bytes);
    if (!ok) return Fail(store, 110);
    // The file is removed only once its bytes are in the store, so an earlier failure leaves it on
    // disk. A failed removal is reported although the download is already stored.
    if (IsTrue(deleteFile.c_str()) && ::unlink(path.c_str()) != 0) return Fail(store, 900);
    return 1;
}

VEXIL_DATA_HANDLER(GetMimeNameTag) {
    ClearOutput(output);
    std::string_view body = PostBody(store);
    if (body.empty()) return Fail(store, 150);
    std::size_t from = 0;
    // Only a multipart body is searched from its first boundary; any other is searched from its
    // start.
    if (findNoCase(ContentType(store), "multipart") != npos) {
        std::string boundary;
        if (!UploadBoundary(store, &boundary) || (from = body.find(boundary)) == npos)
            return Fail(store, 150);
    }
    std::size_t at = body.find("filename", from);
    std::size_t equals = at == npos ? npos : body.find('=', at);
    // Two characters are skipped, the "=" and the opening quote, and the check keeps that position
    // within the body. In filename="a.txt" the result runs from the "a" to the closing quote; an
    // empty name gives an empty text.
    if (equals == npos || equals + 2 > body.size()) return Fail(store, 150);
    std::size_t end = body.find('"', equals + 2);
    if (end == npos) return Fail(store, 150);
    return SetOutput(store, output, body.substr(equals + 2, end - equals - 2));
}

VEXIL_DATA_HANDLER(GetMimeFileTag) {
    ClearOutput(output);
    Attr fileName, name;
    if (!fileName.Read(text, store, "FILENAME", "") || !name.Read(text, store, "NAME", "")) return 0;
    if (fileName.empty() || name.empty()) return Fail(store, 710);
    std::string_view body = PostBody(store);
    std::string boundary;
    if (body.empty() || !UploadBoundary(store, &boundary)) return Fail(store, 150);
    std::size_t scan = 0, start = npos, end = npos;
    // Each turn takes the headers between a boundary and the next blank line and looks for NAME in
    // them as plain text, case included. The scan then moves past that blank line, so the loop
    // ends with a match or with error 150.
    while (start == npos) {
        std::size_t mark = body.find(boundary, scan);
        std::size_t blank = mark == npos ? npos : body.find("\r\n\r\n", mark);
        if (blank == npos) return Fail(store, 150);
        scan = blank + 4;
        if (body.substr(mark, blank - mark).find(name.view()) != npos) start = scan;
    }
    std::size_t next = body.find(boundary, start);
    // The content ends before the delimiter's CR LF and hyphens; a delimiter
    // closer than that to the blank line is a malformed body.
    if (next == npos || next < start + 4) return Fail(store, 150);
    // The four bytes dropped are CR LF and two hyphens. With content "hi" at 100 the boundary is
    // found at 106 and the end is 102; a boundary at 104 means an empty file.
    end = next - 4;
    std::string path;
    if (!FullPathOf(store, fileName.c_str(), &path)) return 0;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    // The file is opened without truncation and emptied only under the lock, so a file locked
    // elsewhere keeps its content. The lock does not wait: a held one fails at once with 900.
    // Closing the descriptor releases it.
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        if (fd >= 0) ::close(fd);
        return Fail(store, 900);
    }
    const char* bytes = body.data() + start;
    std::size_t left = end - start;
    bool written = true;
    // A write may take only part of the bytes, so the loop goes on from where it stopped; an
    // interrupted write is repeated.
    while (left && written) {
        ssize_t w = ::write(fd, bytes, left);
        if (w < 0 && errno == EINTR) continue;
        written = w > 0;
        if (written) {
            bytes += w;
            left -= static_cast<std::size_t>(w);
        }
    }
    ::close(fd);
    return written ? 1 : Fail(store, 930);
}

VEXIL_DATA_HANDLER(MultiPartTag) {
    ClearOutput(output);
    char follows[] = "igetmimefile";
    // This tag follows the switch of igetmimefile: turning that one off turns this one off too.
    if (!TagEnabled(LookupTag(follows))) return Fail(store, 140);
    Attr var, part, size, content, empty, name, type, marker, headers, decode;
    if (!var.Read(text, store, "VAR", "") || !part.Read(text, store, "PART", "") ||
        !size.Read(text, store, "SIZE", "") || !content.Read(text, store, "CONTENT", "") ||
        !empty.Read(text, store, "EMPTY", "") || !name.Read(text, store, "NAME", "") ||
        !type.Read(text, store, "TYPE", "") || !marker.Read(text, store, "MARKER", "") ||
        !headers.Read(text, store, "HEADERS", "") || !decode.Read(text, store, "DECODE", "true"))
        return 0;
    if (var.empty()) return Fail(store, 710);
    std::string_view whole = block_find(store, var.c_str());
    if (whole.empty()) return Fail(store, 780);
    long startValue = Number(part.c_str()), sizeValue = Number(size.c_str());
    std::size_t start = startValue > 0 ? static_cast<std::size_t>(startValue) : 0;
    // A SIZE beyond the message reads no further than its end.
    std::size_t length = sizeValue > 0 && static_cast<std::size_t>(sizeValue) < whole.size()
                             ? static_cast<std::size_t>(sizeValue)
                             : whole.size();
    // PART is an offset into the message, not a part's number; missing, zero or negative, it means
    // the beginning.
    if (start >= length) return Fail(store, 800);
    std::string_view message = whole.substr(0, length);

    std::size_t headEnd = message.find("\r\n\r\n");
    if (headEnd == npos) return Fail(store, 150);
    // Both searches stay within the message's own head, so a content type inside a part is not
    // taken for it.
    std::size_t typeAt = findNoCase(message.substr(0, headEnd), "content-type");
    std::size_t boundaryAt =
        typeAt == npos ? npos : findNoCase(message.substr(0, headEnd), "boundary=", typeAt);
    if (boundaryAt == npos) return Fail(store, 150);
    std::size_t valueAt = boundaryAt + 9;
    // The blank line found above lies at or after valueAt, so a line end is always found.
    std::size_t lineEnd = message.find_first_of("\r\n", valueAt);
    std::string value(message.substr(valueAt, lineEnd - valueAt));
    // A quoted value stops at its closing quote, dropping parameters after it; an unquoted one
    // runs to the line's end. With "XY" the delimiter becomes --XY.
    if (!value.empty() && value[0] == '"') {
        value.erase(0, 1);
        std::size_t quote = value.find('"');
        if (quote != std::string::npos) value.resize(quote);
    }
    if (value.empty()) return Fail(store, 150);
    std::string delimiter = "--" + value;

    // The search never starts inside the head, whatever PART says.
    if (start < headEnd) start = headEnd;
    std::size_t at = message.find(delimiter, start);
    if (at == npos) return Fail(store, 800);
    std::size_t blank = message.find("\r\n\r\n", at);
    std::size_t next = blank == npos ? npos : message.find(delimiter, blank + 4);
    // A part counts only when another delimiter follows its blank line. After the last part none
    // does, so EMPTY becomes "true" and the call succeeds, which lets a page end its loop.
    if (next == npos) return SetNamed(store, empty, "true");
    if (!SetNamed(store, empty, "false")) return 0;
    std::string_view header = message.substr(at + 2, blank - at - 2);
    // Reaches two bytes further than header, to take in the last line's CR LF, without which
    // HeaderValue would not find that line's value.
    std::string_view headerLines = message.substr(at + 2, blank + 2 - at - 2);
    std::string_view body = message.substr(blank + 4, next - blank - 4);
    std::string disposition, partType, fileName, decoded;
    if (HeaderValue(headerLines, "content-disposition", &disposition)) {
        std::size_t f = findNoCase(disposition, "filename=");
        if (f != npos) fileName = disposition.substr(f + 9);
    }
    HeaderValue(headerLines, "content-type", &partType);
    // MARKER receives the offset of the next delimiter, counted from the message's start. Given
    // back as PART, say 240, it makes the next call find its delimiter at 240 exactly.
    if (!SetNamed(store, marker, std::to_string(static_cast<long>(next))) ||
        !SetNamed(store, headers, header) || !SetNamed(store, name, fileName) ||
        !SetNamed(store, type, partType))
        return 0;
    // Without CONTENT nothing is decoded, so a page can list the parts without a bad encoding
    // failing the call.
    if (content.empty()) return 1;
    if (!PartContent(store, headerLines, body, IsTrue(decode.c_str()), &decoded)) return 0;
    return SetNamed(store, content, decoded.c_str());
}

}  // namespace vexil::data
