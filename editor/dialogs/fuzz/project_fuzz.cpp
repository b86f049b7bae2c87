// libFuzzer target: any bytes as a project file. The documents read from it
// must save without loss of an entry, and a second save change nothing.
#include "editor/dialogs/core/project_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace pennwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const bool quiet = (SetStoreMessenger([](StoreNotice, const QString&) {}), true);
    (void)quiet;
    const QString file = dir.filePath(QStringLiteral("Fuzz.pwp"));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const std::optional<QStringList> list = LoadProjectFileList(file, false);
    if (!list) std::abort();
    (void)ReadProjectLocalRoot(file);
    (void)ReadProjectMappings(file);
    (void)IsProjectEmpty(file);
    if (!SaveProjectFileList(file, &*list)) std::abort();
    const std::optional<QStringList> saved = LoadProjectFileList(file, false);
    if (!saved || saved->size() != list->size()) std::abort();
    if (!SaveProjectFileList(file, &*saved) || LoadProjectFileList(file, false) != saved) std::abort();
    return 0;
}
