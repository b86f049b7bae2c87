// What the link pane does with the selected link: open or edit its document
// (offering to create a missing local one), preview it in a browser, and
// start the suite's other tools on it. Programs start as argument vectors
// and nothing waits for them.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/ui/prompt.h"
#include "sitemap/core/tools.h"

namespace lorvish {

class CNode;
class Mapper;

// A message box through the prompt service.
talvern::ui::Answer Say(QWidget* parent, const QString& caption, const QString& text, talvern::ui::Icon icon,
                        talvern::ui::Buttons buttons = talvern::ui::Buttons::ok);

// "open" and "explore" through the desktop; "edit" through the file type's
// command. True when a program started.
bool RunVerb(const std::string& path, const std::string& verb);

class LinkActions {
public:
    LinkActions(Mapper& app, QWidget* window) : app_(app), window_(window) {}

    void EditLink(CNode& node);
    void OpenDocument(CNode& node);
    void EditWithDocument(CNode& node);
    void OpenWithDocument(CNode& node);
    void BrowserPreview(CNode& node);
    void LinkActivity(CNode& node);
    void Activity();
    void ServerProperties();
    void Indexing();
    void ImageMapEditor(CNode* node);
    void Wizards(CNode* node);
    // Starts a tool (through its record, when it has one); a start that
    // fails says so under `caption`, naming the path it tried.
    bool startTool(const Start& start, ProcessRecord* record, const QString& caption);
    // The starts of the tools outside the suite, for their commands' state.
    Start indexStart() const;
    Start mapEditorStart(CNode* node) const;
    // The administration program's record: the server pane starts it too.
    ProcessRecord& adminRecord() { return admin_; }
    ProcessRecord& browserRecord() { return browser_; }

private:
    enum class Mode { edit, open, editWith, openWith };
    void act(CNode& node, Mode mode);
    // Opens or edits the file with the program its type names.
    void run(const std::string& path, Mode mode);

    Mapper& app_;
    QWidget* window_;
    ProcessRecord browser_, index_, mapEditor_, admin_;
    // Copies of documents outside the server handed to programs.
    std::vector<std::shared_ptr<CNode>> copies_;
};

}  // namespace lorvish
