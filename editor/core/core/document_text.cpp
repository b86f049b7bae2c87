/*
 * Converts between a document's bytes and text, and between kinds of line breaks. Decoding tries
 * the strict encodings first and falls back to Windows-1252, which accepts every byte, so it
 * cannot fail. The encoding it reports must be handed to EncodeDocument for the bytes to come back
 * the same. The line break functions work on decoded text only: DominantLineBreaks has to see it
 * before ToCrLf, and FromCrLf undoes that step before encoding.
 */
#include "editor/core/core/document_text.h"

#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>

namespace pennwick {

namespace {

// 0x80..0x9F of Windows-1252; the unassigned five stand for themselves.
constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The inverse of kHigh, built once on first use. The five unassigned codes are in it too, so
// U+0081 goes back to byte 0x81.
const QHash<char16_t, char>& highBytes() {
    static const QHash<char16_t, char> map = [] {
        QHash<char16_t, char> m;
        for (int i = 0; i < 32; ++i) m.insert(kHigh[i], static_cast<char>(0x80 + i));
        return m;
    }();
    return map;
}

// The output is filled even when the bytes prove invalid, so a caller that gets false must
// overwrite it.
bool validUtf8(const QByteArray& bytes, QString& out) {
    // The caller strips the file's own mark; a second one is text and stays.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    out = decoder.decode(bytes);
    return !decoder.hasError();
}

// After its mark, whole 16-bit units with every surrogate paired.
bool validUtf16(const QByteArray& bytes, bool bigEndian, QString& out) {
    if (bytes.size() % 2 != 0) return false;
    QStringDecoder decoder(bigEndian ? QStringDecoder::Utf16BE : QStringDecoder::Utf16LE,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    out = decoder.decode(bytes);
    if (decoder.hasError()) return false;
    // The decoder passes a lone surrogate through, which no save could write back.
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate())
            ++i;
        else if (out[i].isSurrogate())
            return false;
    }
    return true;
}

}  // namespace

DecodedText DecodeDocument(const QByteArray& bytes) {
    DecodedText d;
    const bool bom = bytes.startsWith("\xEF\xBB\xBF");
    if (validUtf8(bom ? bytes.mid(3) : bytes, d.text)) {
        d.encoding = bom ? Encoding::utf8WithBom : Encoding::utf8;
        return d;
    }
    // Reached only when the bytes are not UTF-8. Neither 0xFF nor 0xFE can occur in valid UTF-8,
    // so a marked UTF-16 file always gets here.
    for (const bool big : {false, true})
        if (bytes.startsWith(big ? "\xFE\xFF" : "\xFF\xFE") && validUtf16(bytes.mid(2), big, d.text)) {
            d.encoding = big ? Encoding::utf16be : Encoding::utf16le;
            return d;
        }
    d.encoding = Encoding::windows1252;
    // One character for each byte; the loop overwrites whatever a failed attempt above left in the
    // text.
    d.text.resize(bytes.size());
    QChar* out = d.text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Byte 0x80 becomes U+20AC through the table, while 0xE9 lies outside its range and
        // becomes U+00E9 directly.
        out[i] = QChar(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b));
    }
    return d;
}

QByteArray EncodeDocument(const QString& text, Encoding encoding) {
    if (encoding == Encoding::utf16le || encoding == Encoding::utf16be) {
        const bool big = encoding == Encoding::utf16be;
        QStringEncoder encoder(big ? QStringEncoder::Utf16BE : QStringEncoder::Utf16LE,
                               QStringEncoder::Flag::Stateless);
        // The encoder writes no mark without its own flag for it, so the mark is put in front
        // here; DecodeDocument needs it to recognise UTF-16.
        return QByteArray(big ? "\xFE\xFF" : "\xFF\xFE") + QByteArray(encoder.encode(text));
    }
    if (encoding != Encoding::windows1252) {
        QByteArray out = encoding == Encoding::utf8WithBom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
        return out + text.toUtf8();
    }
    QByteArray out;
    out.reserve(text.size());
    const auto& high = highBytes();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // 0x80 to 0x9F are left out because those bytes mean other characters here. U+0080 is not
        // in the table either and ends up as "&#128;".
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        auto it = high.constFind(c);
        if (it != high.constEnd()) {
            out += *it;
            continue;
        }
        // A surrogate pair is joined into one code point, so that U+1F600 gives the single
        // reference "&#128512;" and not two halves. The second unit is consumed by the increment
        // below.
        char32_t code = c;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            code = QChar::surrogateToUcs4(c, text[++i].unicode());
        out += "&#" + QByteArray::number(static_cast<uint>(code)) + ';';
    }
    return out;
}

QString ToCrLf(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            out += QLatin1String("\r\n");
            // The LF of a pair is skipped so that it does not count as a second break: CR CR LF
            // gives two breaks, not three.
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else if (c == u'\n') {
            out += QLatin1String("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

LineBreaks DominantLineBreaks(const QString& text) {
    qsizetype crlf = 0, lf = 0, cr = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n') {
                ++crlf;
                ++i;
            } else {
                ++cr;
            }
        } else if (text[i] == u'\n') {
            ++lf;
        }
    }
    // Only a strict lead over both others wins. With two LF, two CR and no CR LF the result is
    // still CR LF.
    if (lf > crlf && lf > cr) return LineBreaks::lf;
    if (cr > crlf && cr > lf) return LineBreaks::cr;
    return LineBreaks::crlf;
}

QString FromCrLf(const QString& text, LineBreaks breaks) {
    if (breaks == LineBreaks::crlf) return text;
    QString out = text;
    // Only whole pairs are replaced; a lone CR or LF stays as it is, so the text should have been
    // through ToCrLf.
    out.replace(QLatin1String("\r\n"), breaks == LineBreaks::lf ? QLatin1String("\n") : QLatin1String("\r"));
    return out;
}

QString ToUnixLineBreaks(const QString& text) {
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return out;
}

qsizetype LongestLine(const QString& text) {
    qsizetype longest = 0, run = 0;
    for (QChar c : text) {
        if (c == u'\r' || c == u'\n') {
            run = 0;
        } else if (++run > longest) {
            // Updating at each character means that a last line without a break needs no extra
            // step. The length counts UTF-16 units.
            longest = run;
        }
    }
    return longest;
}

}  // namespace pennwick
