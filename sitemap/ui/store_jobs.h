// A window's reads and writes of the registry, one after another on a thread
// of their own, so that a slow or silent store (another machine's) never
// holds the window. Each job's answer comes back on the window thread. Past
// `limit` seconds the person is asked whether to wait on; No, or the window
// going, gives up: jobs not started are dropped and the one left running
// ends unheard.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

class QWidget;

namespace lorvish {

class StoreJobs : public QObject {
    Q_OBJECT
public:
    static constexpr int kLimit = 30;  // seconds, for another machine's store

    // Questions are asked over `window`.
    explicit StoreJobs(QWidget* window);
    ~StoreJobs() override;

    // `work` runs on the thread; `then`, when given, on the window thread after it.
    void run(std::function<void()> work, std::function<void()> then = {});
    bool busy() const { return pending_ > 0; }
    bool gaveUp() const { return gaveUp_; }
    // Stops waiting: what is queued is dropped and nothing more is run.
    void giveUp();
    int limit = kLimit;

signals:
    void busyChanged(bool busy);
    void gaveUpWaiting();

private:
    struct Queue;
    void done(const std::function<void()>& then);
    void askToWait();

    QPointer<QWidget> window_;
    std::shared_ptr<Queue> queue_;
    QTimer timer_;
    int pending_ = 0;
    bool gaveUp_ = false, asking_ = false;
};

}  // namespace lorvish
