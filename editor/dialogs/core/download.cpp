/*
 * Turns the bytes of a web reply into document text. charsetOf takes the charset name from the
 * header lines, and DecodeReplyBody decodes with it, or falls back to the editor's own file
 * decoding when the name is missing or unknown to Qt.
 */
#include "editor/dialogs/core/download.h"

#include "editor/core/core/document_text.h"

#include <QByteArray>
#include <QStringDecoder>

namespace pennwick {

namespace {

// Changes ASCII letters only and keeps the length, so a position found in the lowered line also
// fits the original.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

std::string charsetOf(const std::vector<std::string>& headers) {
    // The first Content-Type line decides, even if it names no charset. The search begins at index
    // 1, so the first line is not considered.
    for (std::size_t i = 1; i < headers.size(); ++i) {
        const std::string h = lowerAscii(headers[i]);
        if (h.rfind("content-type:", 0) != 0) continue;
        const std::size_t at = h.find("charset=");
        if (at == std::string::npos) return {};
        // 8 is the length of "charset=". From charset="UTF-8"; x the cut at the semicolon leaves
        // "UTF-8" in its quotes, which are then taken off.
        std::string name = headers[i].substr(at + 8);
        const std::size_t end = name.find_first_of("; \t");
        if (end != std::string::npos) name.resize(end);
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        return name;
    }
    return {};
}

}  // namespace

QString DecodeReplyBody(const std::vector<std::string>& headers, const std::string& body) {
    const QByteArray bytes = QByteArray::fromStdString(body);
    const std::string charset = charsetOf(headers);
    if (!charset.empty()) {
        QStringDecoder decoder(charset.c_str());
        if (decoder.isValid()) return decoder.decode(bytes);
    }
    return DecodeDocument(bytes).text;
}

}  // namespace pennwick
