/*
 * Builds the state the program runs on and hands it out: the registry handles, a verify context
 * that is filled in and then moved into the worker, and a document that works on the worker's
 * context and on state_. The context has to be complete before that move, and the document comes
 * after the worker because it is built from worker_->context(). The static functions keep window
 * rectangles as numbers under kProfileKey and bring a saved one back onto a screen.
 */
#include "sitemap/ui/mapper.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include "platform/ui/session.h"
#include "sitemap/core/bodies.h"

namespace lorvish {

Mapper::Mapper(Registry registry, std::optional<std::string> machine)
    : registry_(std::move(registry)), machine_(std::move(machine)) {
    VerifyContext context;
    OpenVerifyContext(registry_, map_, context);
    // Another machine's files are out of reach: every link goes over HTTP.
    if (machine_) context.map = nullptr;
    // Bodies go where the server keeps its temporary files; another
    // machine's folders are not ours to write.
    context.fetch.tempDir = ServerTempDir(machine_ ? nullptr : registry_.server.get());
    worker_ = std::make_unique<TreeWorker>(std::move(context), this);
    document_ = std::make_unique<LinkTreeDocument>(worker_->context(), state_);
    execDialog = [](QDialog& d) { return talvern::ui::execDialog(d); };
    const winreg::HKEY own = registry_.own.get();
    ReadNumber(own, "ActivityReportNumDays", reports_.days);
    ReadNumber(own, "DNSReverseLookup", reports_.lookup);
    ReadNumber(own, "DomainReportLevels", reports_.levels);
    ReadNumber(own, "LogReportSort", reports_.sort);
}

// Left to themselves the members would go in reverse order of declaration, document_ before
// worker_; the two resets turn that order round.
Mapper::~Mapper() {
    // The worker's job may be on the document's tree: end it first.
    worker_.reset();
    document_.reset();
}

void Mapper::SetStatusText(const QString& text) {
    // A text from another thread is dropped, not queued, so statusSink runs on the application's
    // own thread.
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
    // Undoes the cast in writeProfileInt: a Left of -8 is stored as 4294967288 and comes back as
    // -8.
    return static_cast<int>(v);
}

void Mapper::writeProfileInt(const char* section, const char* name, int value) {
    winreg::Key key;
    if (key.create(winreg::HKEY_CURRENT_USER, std::string(kProfileKey) + "\\" + section) !=
        winreg::ERROR_SUCCESS)
        return;
    key.setDword(name, static_cast<winreg::DWORD>(value));
}

QRect Mapper::windowRect(const char* section, const QRect& fallback) {
    return QRect(profileInt(section, "Left", fallback.left()), profileInt(section, "Top", fallback.top()),
                 profileInt(section, "Width", fallback.width()),
                 profileInt(section, "Height", fallback.height()));
}

QRect Mapper::fitToScreen(const QRect& r) {
    QScreen* screen = QGuiApplication::screenAt(r.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return r;
    const QRect area = screen->availableGeometry();
    // Shrinking comes first, so that the moves below can bring every edge inside. With an area of
    // 1920 by 1040 at 0,0, a rectangle at 1800,100 sized 2400 by 600 becomes 1920 wide and then
    // moves left to 0,100.
    QRect out(r.topLeft(), r.size().boundedTo(area.size()));
    if (out.right() > area.right()) out.moveRight(area.right());
    if (out.bottom() > area.bottom()) out.moveBottom(area.bottom());
    if (out.left() < area.left()) out.moveLeft(area.left());
    if (out.top() < area.top()) out.moveTop(area.top());
    return out;
}

void Mapper::saveWindowRect(const char* section, const QWidget& window) {
    if (window.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QRect r = window.geometry();
    writeProfileInt(section, "Left", r.left());
    writeProfileInt(section, "Top", r.top());
    writeProfileInt(section, "Width", r.width());
    writeProfileInt(section, "Height", r.height());
}

}  // namespace lorvish
