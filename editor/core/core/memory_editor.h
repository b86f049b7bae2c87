// The editor base as plain text in memory, with undo: for tests and for
// tools that colour or convert a document without a window.
#pragma once

#include "editor/core/core/editor_base.h"

#include <QStringList>

#include <vector>

namespace pennwick {

class MemoryEditor : public EditorBase {
public:
    MemoryEditor() = default;
    explicit MemoryEditor(const QString& text) { setAllText(text); }

    int lineCount() const override { return static_cast<int>(lines_.size()); }
    QString lineText(int line) const override;
    TextPos caret() const override { return caret_; }
    void setCaret(TextPos pos) override;
    bool hasSelection() const override { return anchor_ != caret_; }
    TextRange selection() const override;
    void select(TextPos anchor, TextPos caret) override;
    bool insert(const QString& text) override;
    void setAllText(const QString& text) override;
    void editAllText(const QString& text) override;
    bool beginUndoGroup() override;
    void endUndoGroup(bool wasOpen) override;
    void clearUndo() override { undo_.clear(); }
    bool isModified() const override { return modified_; }
    void setModified(bool on) override { modified_ = on; }
    bool insertMode() const override { return insertMode_; }
    bool readOnly() const override { return readOnly_; }
    bool wordWrap() const override { return wordWrap_; }

    // Takes back the last undo step; false when there is none.
    bool undo();
    void setInsertMode(bool on) { insertMode_ = on; }
    void setReadOnly(bool on) { readOnly_ = on; }
    // Without a layout, word wrap only lifts the line limit: lines stay paragraphs.
    void setWordWrap(bool on) { wordWrap_ = on; }

private:
    struct Snapshot {
        QStringList lines;
        TextPos caret;
    };
    TextPos clamp(TextPos pos) const;

    QStringList lines_{QString()};
    TextPos caret_{1, 1};
    TextPos anchor_{1, 1};
    std::vector<Snapshot> undo_;
    bool grouped_ = false;
    bool groupStarted_ = false;
    bool modified_ = false;
    bool insertMode_ = true;
    bool readOnly_ = false;
    bool wordWrap_ = false;
};

}  // namespace pennwick
