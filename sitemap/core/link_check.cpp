/*
 * Runs HttpFetch on a worker thread and hands the end back to this object's thread, with the
 * joinable thread serving as the busy mark.
 */
#include "link_check.h"

#include <QMetaObject>

namespace lorvish {

LinkCheck::LinkCheck(FetchSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {}

LinkCheck::~LinkCheck() {
    // Raised before the join, which would otherwise wait for the whole fetch.
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

bool LinkCheck::start(CNode* node) {
    if (worker_.joinable()) return false;
    stop_ = false;
    worker_ = std::thread([this, node] {
        const bool finished = HttpFetch(*node, settings_, stop_);
        QMetaObject::invokeMethod(
            this,
            [this, node, finished] {
                // Joined before the signal, so a slot can call start() again at once.
                if (worker_.joinable()) worker_.join();
                emit checked(node, finished);
            },
            Qt::QueuedConnection);
    });
    return true;
}

}  // namespace lorvish
