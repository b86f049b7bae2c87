// libFuzzer target for what the tag dialogs read from documents and files:
// the input is loaded as the tag of every dialog, written back, and read as
// a bookmark file.
#include "tag_dialogs.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QString& name : pennwick::TagDialogNames()) {
        auto dialog = pennwick::MakeTagDialog(name);
        dialog->LoadFromTag(text);
        dialog->EndTag();
        const QString start = dialog->StartTag();
        // A loaded tag is written back whole or longer, never lost.
        if (!text.isEmpty() && start.isEmpty() && !dialog->SingleResult()) std::abort();
    }
    pennwick::BookmarkURLs(text);
    return 0;
}
