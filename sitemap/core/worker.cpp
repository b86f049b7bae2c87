/*
 * Verifies and parses nodes of a link tree, singly or in the course of a walk, and runs such jobs
 * on a thread of their own. TreeWorker::run starts the thread; each job ends by queueing a call to
 * the object's thread, which joins the worker and only then reports the result. The stop_ flag,
 * which jobs see through their context, ends them early.
 */
#include "sitemap/core/worker.h"

#include <QMetaObject>

namespace lorvish {

int ExpandNode(CNode& node, const VerifyContext& context) {
    const int verified = Verify(node, context);
    if (verified == 2) return 0;
    return verified == 0 ? Parse(node, context) : 1;
}

int WalkTree(CNode& start, FindRequest r, const VerifyContext& c, bool expandChildren, int* count) {
    const auto stopped = [&c] { return c.stop && c.stop->load(); };
    const auto expand = [&](CNode& n) {
        if (!n.parsed() && !stopped()) ExpandNode(n, c);
    };
    // The caller's callback is wrapped, not replaced, and runs after the expansion, so it finds
    // the node parsed unless the walk was stopped.
    r.prepare = [&expand, prepare = std::move(r.prepare)](CNode& n) {
        expand(n);
        if (prepare) prepare(n);
    };
    if (expandChildren)
        r.entering = [&expand, entering = std::move(r.entering)](CNode& n) {
            for (CNode* k = n.firstChild(); k; k = k->nextSibling()) expand(*k);
            if (entering) entering(n);
        };
    r.progress = [&stopped, progress = std::move(r.progress)](const std::string& url) {
        if (stopped()) return 1;
        return progress ? progress(url) : 0;
    };
    const int result = FindInTree(start, r, count);
    return stopped() ? -1 : result;
}

TreeWorker::TreeWorker(VerifyContext context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {
    context_.stop = &stop_;
}

TreeWorker::~TreeWorker() {
    stop_ = true;
    // The running job uses this object's members, and destroying a std::thread that is still
    // joinable ends the program.
    if (worker_.joinable()) worker_.join();
}

bool TreeWorker::run(std::function<void()> job) {
    // A thread whose job has ended stays joinable until the queued call joins it, so a new job is
    // refused until then.
    if (worker_.joinable()) return false;
    stop_ = false;
    worker_ = std::thread(std::move(job));
    return true;
}

bool TreeWorker::expand(CNode* node) {
    return run([this, node] {
        const bool finished = ExpandNode(*node, context_) != 0;
        QMetaObject::invokeMethod(
            this,
            [this, node, finished] {
                // Joined before the signal goes out, so that a slot may start the next job at
                // once.
                if (worker_.joinable()) worker_.join();
                emit expanded(node, finished);
            },
            Qt::QueuedConnection);
    });
}

bool TreeWorker::walk(CNode* start, FindRequest request, bool expandChildren) {
    return run([this, start, request = std::move(request), expandChildren]() mutable {
        int examined = 0;
        const int result = WalkTree(*start, std::move(request), context_, expandChildren, &examined);
        QMetaObject::invokeMethod(
            this,
            [this, start, result, examined] {
                if (worker_.joinable()) worker_.join();
                emit walked(start, result, examined);
            },
            Qt::QueuedConnection);
    });
}

bool TreeWorker::call(std::function<int(const VerifyContext&)> job, std::function<void(int)> done) {
    return run([this, job = std::move(job), done = std::move(done)] {
        const int result = job(context_);
        QMetaObject::invokeMethod(
            this,
            [this, done, result] {
                if (worker_.joinable()) worker_.join();
                if (done) done(result);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace lorvish
