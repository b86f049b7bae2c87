// The program's state for its run: the registry handles, the settings the
// checks use, the one worker that verifies, parses and walks, the start-URL
// state and the link-tree document.
#pragma once

#include <QDialog>
#include <QObject>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sitemap/core/document.h"
#include "sitemap/core/local_map.h"
#include "sitemap/core/startup.h"
#include "sitemap/core/worker.h"

namespace lorvish {

inline constexpr const char* kProfileKey = "Software\\Brannock\\Lorvish";

// The access-log reports' settings, in memory for the run.
struct ReportSettings {
    std::uint32_t days = 7;    // ActivityReportNumDays
    std::uint32_t lookup = 0;  // DNSReverseLookup
    std::uint32_t levels = 1;  // DomainReportLevels
    std::uint32_t sort = 0;    // LogReportSort: 0 by date, 1 by domain name
};

class Mapper : public QObject {
    Q_OBJECT
public:
    // Takes the handles `LoadSettings` opened.
    // `machine` names the other machine whose server is looked at, if any.
    Mapper(Registry registry, std::optional<std::string> machine);
    ~Mapper() override;

    Registry& registry() { return registry_; }
    TreeWorker& worker() { return *worker_; }
    VerifyContext& context() { return worker_->context(); }
    Settings& settings() { return worker_->context().settings; }
    StartState& state() { return state_; }
    ReportSettings& reports() { return reports_; }
    LinkTreeDocument& document() { return *document_; }
    bool remote() const { return machine_.has_value(); }
    const std::optional<std::string>& machine() const { return machine_; }
    bool busy() const { return state_.busy; }

    // Runs a modal dialog of the program; tests fill it in instead.
    std::function<int(QDialog&)> execDialog;

    // The status line; only the window thread's texts are shown.
    std::function<void(const QString&)> statusSink;
    void SetStatusText(const QString& text);

    // A number or a text of the profile (HKEY_CURRENT_USER), by section.
    static int profileInt(const char* section, const char* name, int fallback);
    static void writeProfileInt(const char* section, const char* name, int value);
    // A window's rectangle as `Left`, `Top`, `Width` and `Height` of a section;
    // saved only while the window is in its normal state.
    static QRect windowRect(const char* section, const QRect& fallback);
    static void saveWindowRect(const char* section, const QWidget& window);
    // A saved rectangle moved and shrunk into the screen, for one saved on
    // a larger display.
    static QRect fitToScreen(const QRect& r);

private:
    Registry registry_;
    ServerMap map_;
    std::unique_ptr<TreeWorker> worker_;
    StartState state_;
    ReportSettings reports_;
    std::unique_ptr<LinkTreeDocument> document_;
    std::optional<std::string> machine_;
};

}  // namespace lorvish
