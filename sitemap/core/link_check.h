// The link-check client off the window thread: one fetch at a time on a
// worker, its end reported by a queued signal, so that the window thread
// keeps serving its events and Stop reaches the wait.
#pragma once

#include <QObject>
#include <atomic>
#include <thread>

#include "fetch.h"

namespace lorvish {

class LinkCheck : public QObject {
    Q_OBJECT
public:
    explicit LinkCheck(FetchSettings settings, QObject* parent = nullptr);
    ~LinkCheck() override;

    // Fetches `node` on the worker; false while another fetch runs. The node
    // is the worker's until checked() arrives.
    bool start(CNode* node);
    // Ends the running wait within a tenth of a second.
    void stop() { stop_ = true; }
    bool busy() const { return worker_.joinable(); }

signals:
    // On this object's thread; `finished` is false when stopped.
    void checked(lorvish::CNode* node, bool finished);

private:
    FetchSettings settings_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace lorvish
