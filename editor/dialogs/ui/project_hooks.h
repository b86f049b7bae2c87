// What the project tree and the project properties need of the main window,
// handed down as callbacks since they stand below it.
#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace pennwick {

struct OpenEditor {
    QString file;  // empty for an untitled document
    QString project;
    bool modified = false;
};

struct ProjectHooks {
    std::function<void(const QString& file, const QString& project)> openDocument;
    std::function<void(const QString& project)> openProject;
    std::function<void(const QString& text)> showStatus;
    std::function<void(const QString&file)> documentProperties, documentWeight, publish, verifyLinks;
    // The open documents in tab order, the active one's index (-1: none).
    std::function<QList<OpenEditor>()> openEditors;
    std::function<int()> activeEditor;
    std::function<void(int index)> activateEditor;
    // Saves the document of that tab; false when it stays unsaved.
    std::function<bool(int index)> saveEditor;
    std::function<void(int index, const QString& project)> setEditorProject;
    // A new title written into the file of every open editor of that file.
    std::function<void(const QString& file, const QString& title)> retitleOpenEditors;
    // A notice of the notice table; false when the user backed out.
    std::function<bool(int number)> showNotice;
};

// The project store's messages as message boxes (once per process).
void RouteStoreMessagesToBoxes();

}  // namespace pennwick
