// The link-tree document: the root of the tree a window shows, grown from a
// start URL. The first tree of a run (the startup tree) is kept for the whole
// run and shown again for an empty start URL.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sitemap/core/verify.h"

namespace lorvish {

// What the program keeps across trees for its whole run.
struct StartState {
    std::optional<std::string> pending;  // a start URL waiting for the next tree
    std::string buffer;                  // the start URL as the Open Tree box holds it
    std::string current, previous;
    bool busy = false;
    std::unique_ptr<CNode> startupTree;  // freed with the main frame
};

class LinkTreeDocument {
public:
    LinkTreeDocument(const VerifyContext& context, StartState& state) : context_(context), state_(state) {}
    ~LinkTreeDocument() { DeleteContents(); }
    LinkTreeDocument(const LinkTreeDocument&) = delete;
    LinkTreeDocument& operator=(const LinkTreeDocument&) = delete;

    // Builds a tree; false when there is none to show (the root's parse was stopped).
    bool OnNewDocument();
    // Frees the root unless it is the startup tree.
    void DeleteContents();
    CNode* GetRoot() const { return root_; }
    bool CanCloseFrame() const { return !state_.busy; }
    const std::string& title() const { return title_; }

private:
    // A root from `url` under the server's root; verified and parsed. Null when stopped.
    std::unique_ptr<CNode> grow(const std::string& url);

    const VerifyContext& context_;
    StartState& state_;
    CNode* root_ = nullptr;
    std::unique_ptr<CNode> owned_;
    std::string title_;
};

}  // namespace lorvish
