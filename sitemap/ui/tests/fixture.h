// A site and a server tree of a test's own, and the program's windows over
// them: the registry sandbox holds the shipped server tree and the site
// mapper's settings, with the document root in the test's folder.
#pragma once

#include <QProcess>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/testsupport/answers.h"
#include "platform/testsupport/registry_sandbox.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"
#include "sitemap/ui/link_view.h"
#include "sitemap/ui/main_frame.h"
#include "sitemap/ui/mapper.h"
#include "sitemap/ui/server_pane.h"

namespace lorvish::test {

class Site {
public:
    Site() : box_("lorvish-ui", "store") {
        import(DEFAULT_TREE);
        import(DEFAULT_SETTINGS);
        setServer("ServerRoot", box_.path());
        std::filesystem::create_directories(box_.path() + "/docroot");
        std::filesystem::create_directories(box_.path() + "/temp");
    }
    const std::string& path() const { return box_.path(); }
    void put(const std::string& name, const std::string& text) const {
        const std::filesystem::path p = box_.path() + "/docroot/" + name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    void import(const char* file) const { regtool({"import", file}); }
    void setServer(const std::string& name, const std::string& value) const {
        regtool({"set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Falmer\\WebServer\\CurrentVersion", name, value});
    }
    void setOwn(const std::string& name, unsigned value) const {
        winreg::Key k;
        k.create(winreg::HKEY_LOCAL_MACHINE, kOwnKey);
        WriteNumber(k.get(), name, value);
    }
    static void regtool(const std::vector<std::string>& args) {
        QStringList a;
        for (const auto& s : args) a << QString::fromStdString(s);
        QProcess::execute(QStringLiteral(REGTOOL_BIN), a);
    }
    std::string root() const { return "http://localhost:8080/"; }

private:
    talvern::test::RegistrySandbox box_;
};

// The link-check client's python3 peer, a site outside the server: it
// answers by path on a port of its own until it is destroyed.
class Peer {
public:
    explicit Peer(const Site& site) {
        process_.start(QStringLiteral("python3"),
                       {QStringLiteral(PEER_SCRIPT), QString::fromStdString(site.path() + "/capture")});
        if (process_.waitForStarted() && process_.waitForReadyRead(30000))
            port_ = process_.readLine().trimmed().toInt();
    }
    ~Peer() {
        process_.closeWriteChannel();
        process_.waitForFinished(30000);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    QProcess process_;
    int port_ = 0;
};

// The program as main() builds it.
struct Program {
    explicit Program(std::optional<std::string> machine = std::nullopt) {
        Registry r;
        Settings s;
        LoadSettings(r, s);
        mapper = std::make_unique<Mapper>(std::move(r), std::move(machine));
        frame = std::make_unique<MainFrame>(*mapper);
        // The server pane reads its tree first.
        idle();
    }
    ~Program() {
        frame.reset();
        mapper.reset();
    }
    // Opens a tree and waits until it is shown.
    bool open(const std::string& url) {
        frame->OpenDocumentFile(url);
        return idle();
    }
    // Shown, with the tree of `url` open and its root expanded.
    bool shownExpanded(const std::string& url) {
        frame->show();
        if (!QTest::qWaitForWindowExposed(frame.get()) || !open(url)) return false;
        return frame->links()->Expand(frame->links()->model().rootItem()) && idle();
    }
    bool idle(int ms = 30000) {
        return QTest::qWaitFor([this] { return !frame->working(); }, ms);
    }
    std::unique_ptr<Mapper> mapper;
    std::unique_ptr<MainFrame> frame;
};

// The program's state over another machine's store, reached through the
// slow agent: every request waits, and while `hold` exists none is answered.
inline std::unique_ptr<Mapper> SlowMapper(const std::string& hold) {
    const std::string agent =
        std::string("exec:python3 " SLOW_AGENT " 0.02 ") + hold + " " REGTOOL_BIN " --stdio";
    winreg::HKEY machine = nullptr;
    EXPECT_EQ(winreg::ERROR_SUCCESS,
              winreg::RegConnectRegistry(agent.c_str(), winreg::HKEY_LOCAL_MACHINE, &machine));
    Registry r;
    r.machine = machine;
    Settings s;
    EXPECT_EQ(LoadSettings(r, s), 0);
    return std::make_unique<Mapper>(std::move(r), std::string("peer"));
}

// The program's next dialogs of type T are filled in by `act` instead of a person.
template <class T>
void onDialog(Program& p, std::function<void(T*)> act) {
    p.mapper->execDialog = [act](QDialog& d) {
        if (auto* t = qobject_cast<T*>(&d)) {
            d.show();
            act(t);
            return d.result();
        }
        return talvern::ui::execDialog(d);
    };
}

}  // namespace lorvish::test
