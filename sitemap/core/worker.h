// Verification, parsing and walks of a link tree off the window thread: one
// job at a time on a worker, its end reported by a queued signal. Stop ends a
// running job within a second: a fetch's wait within a tenth of one, a parse
// between blocks of its document, a walk between nodes.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <thread>

#include "sitemap/core/find.h"
#include "sitemap/core/verify.h"

namespace lorvish {

// Verifies the node and parses it when that asks for it; 0 when stopped, else 1.
int ExpandNode(CNode& node, const VerifyContext& context);

// FindInTree with every examined node verified and parsed first; with
// `expandChildren`, a node's children too before the walk enters them, so
// that documents outside the server are walked as well. The request's own
// callbacks are told after that. -1 when stopped or ended by `progress`, else 0.
int WalkTree(CNode& start, FindRequest request, const VerifyContext& context, bool expandChildren,
             int* count = nullptr);

class TreeWorker : public QObject {
    Q_OBJECT
public:
    // The context's stop flag becomes the worker's own.
    explicit TreeWorker(VerifyContext context, QObject* parent = nullptr);
    // Stops a running job and waits for its end.
    ~TreeWorker() override;

    // Each is false while another job runs. The node's tree is the worker's
    // (the request's callbacks run on it) until the job's signal arrives.
    bool expand(CNode* node);
    bool walk(CNode* start, FindRequest request, bool expandChildren);
    // Any other job over the tree: `job` on the worker, `done` with its
    // result on this object's thread.
    bool call(std::function<int(const VerifyContext&)> job, std::function<void(int)> done);
    void stop() { stop_ = true; }
    bool busy() const { return worker_.joinable(); }
    // The settings the jobs use; changed only while no job runs.
    VerifyContext& context() { return context_; }

signals:
    // On this object's thread; `finished` is false when stopped.
    void expanded(lorvish::CNode* node, bool finished);
    void walked(lorvish::CNode* start, int result, int examined);

private:
    bool run(std::function<void()> job);

    VerifyContext context_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace lorvish
