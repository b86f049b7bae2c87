#include "mapper.h"

#include <QCoreApplication>
#include <QThread>

#include "bodies.h"
#include "platform/ui/session.h"

namespace lorvish {

Mapper::Mapper(Registry registry, bool remote) : registry_(std::move(registry)), remote_(remote) {
    VerifyContext context;
    OpenVerifyContext(registry_, map_, context);
    // Another machine's files are out of reach: every link goes over HTTP.
    if (remote_) context.map = nullptr;
    context.fetch.tempDir = GetTempDir("", "");
    worker_ = std::make_unique<TreeWorker>(std::move(context), this);
    document_ = std::make_unique<LinkTreeDocument>(worker_->context(), state_);
    execDialog = [](QDialog& d) { return talvern::ui::execDialog(d); };
}

Mapper::~Mapper() {
    // The worker's job may be on the document's tree: end it first.
    worker_.reset();
    document_.reset();
}

void Mapper::SetStatusText(const QString& text) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) return;
    if (statusSink) statusSink(text);
}

int Mapper::profileInt(const char* section, const char* name, int fallback) {
    winreg::Key key;
    if (key.open(winreg::HKEY_CURRENT_USER, std::string(kProfileKey) + "\\" + section) !=
        winreg::ERROR_SUCCESS)
        return fallback;
    winreg::DWORD v = 0;
    if (key.queryDword(name, v) != winreg::ERROR_SUCCESS) return fallback;
    return static_cast<int>(v);
}

void Mapper::writeProfileInt(const char* section, const char* name, int value) {
    winreg::Key key;
    if (key.create(winreg::HKEY_CURRENT_USER, std::string(kProfileKey) + "\\" + section) !=
        winreg::ERROR_SUCCESS)
        return;
    key.setDword(name, static_cast<winreg::DWORD>(value));
}

}  // namespace lorvish
