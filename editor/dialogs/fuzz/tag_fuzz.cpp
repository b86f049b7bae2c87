// libFuzzer target for what the tag dialogs read from documents and files:
// the input is loaded as the tag of every dialog, written back, and read as
// a bookmark file, a tag list file and a variables file.
#include "editor/dialogs/core/server_dialogs.h"
#include "editor/dialogs/core/tag_dialogs.h"
#include "editor/dialogs/core/tag_list.h"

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
    for (const QString& entry : pennwick::TagListEntries(text)) {
        const auto [start, end] = pennwick::SplitTagEntry(entry);
        // The split loses nothing but the separator.
        if (start.size() + end.size() + (entry.contains(QLatin1String("..")) ? 2 : 0) != entry.size())
            std::abort();
    }
    for (const pennwick::SiteVariable& v : pennwick::ParseSiteVariables(text))
        if (v.picture < 0 || v.picture > 4) std::abort();
    return 0;
}
