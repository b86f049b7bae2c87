// libFuzzer target: any bytes as a document file. They must decode and
// encode back unchanged; every line is coloured with runs that cover it, the
// tag search and the tag conversions run on it.
#include "editor/core/core/coloring.h"
#include "editor/core/core/document_text.h"
#include "editor/core/core/editing.h"
#include "editor/core/core/memory_editor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace pennwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const DecodedText d = DecodeDocument(bytes);
    if (EncodeDocument(d.text, d.encoding) != bytes) std::abort();
    MemoryEditor editor(ToCrLf(d.text));
    CodingOptions options;
    options.scriptLookBack = 20;
    options.commentLookBack = 20;
    for (int line = 1; line <= editor.lineCount(); ++line) {
        int next = 1;
        for (const ColorRun& run : LineColors(editor, line, options)) {
            if (run.from != next || run.to <= run.from) std::abort();
            next = run.to;
        }
        if (next != 1 && next != editor.lineLength(line) + 1) std::abort();
        FindTagAtCaret(editor, line, editor.lineLength(line) / 2 + 1, true, false, 10);
    }
    (void)ConvertTagCaseText(d.text, true);
    if (StripTagsText(d.text).size() > d.text.size()) std::abort();
    return 0;
}
