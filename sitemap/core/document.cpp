/*
 * Builds the tree a document shows and keeps the run's start state in step with it. OnNewDocument
 * drops the old contents, takes the waiting URL from the shared StartState, has grow make the
 * root, and clears the wait whether or not that worked.
 */
#include "sitemap/core/document.h"

#include "sitemap/core/startup.h"

namespace lorvish {

std::unique_ptr<CNode> LinkTreeDocument::grow(const std::string& url) {
    std::unique_ptr<CNode> root = NewNodeFromUrl(std::nullopt, context_);
    if (!url.empty()) {
        auto node = std::make_unique<CNode>();
        node->SetUrl(url, root.get());
        root = std::move(node);
    }
    // Parse runs only when Verify returns 0, and null needs both to return 0.
    if (Verify(*root, context_) == 0 && Parse(*root, context_) == 0) return nullptr;
    return root;
}

bool LinkTreeDocument::OnNewDocument() {
    DeleteContents();
    // With neither a waiting URL nor a buffer this succeeds with no root set.
    if (!state_.pending && state_.buffer.empty()) return true;
    state_.busy = true;
    if (!state_.startupTree) {
        const std::string url = state_.pending.value_or("");
        if (state_.pending) AddToRecentFileList(url);
        state_.startupTree = grow(url);
        if (!state_.startupTree) {
            state_.busy = false;
            state_.pending.reset();
            return false;
        }
        root_ = state_.startupTree.get();
        state_.buffer = state_.current = root_->linkText();
    } else {
        if (state_.pending) state_.buffer = *state_.pending;
        AddToRecentFileList(state_.buffer);
        state_.previous = state_.current;
        state_.current = state_.buffer;
        if (!state_.buffer.empty()) {
            owned_ = grow(state_.buffer);
            root_ = owned_.get();
        } else {
            // An empty start URL shows the kept startup tree again without growing it anew.
            root_ = state_.startupTree.get();
        }
    }
    state_.pending.reset();
    if (!root_) {
        state_.busy = false;
        return false;
    }
    title_ = root_->linkText();
    state_.busy = false;
    return true;
}

void LinkTreeDocument::DeleteContents() {
    // The startup tree belongs to state_, so root_ only borrows it.
    owned_.reset();
    root_ = nullptr;
}

}  // namespace lorvish
