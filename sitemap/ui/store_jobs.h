// A window's reads and writes of the registry, one after another on a pool
// thread, so that a slow or silent store (another machine's) never holds the
// window. Each job's answer comes back on the window thread. A wait
// that lasts `kMoment` ms is told, so the window can show it; past `limit`
// seconds the person is asked whether to wait on. No gives up: jobs not
// started are dropped and the one left running ends unheard. When the window
// goes, the jobs it gave still run in their turn, so no change is lost, and
// nothing of them is heard.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QWidget;

namespace lorvish {

class StoreJobs : public QObject {
    Q_OBJECT
public:
    static constexpr int kLimit = 30;    // seconds, for another machine's store
    static constexpr int kMoment = 300;  // ms of waiting that a person notices

    // Questions are asked over `window`.
    explicit StoreJobs(QWidget* window);
    ~StoreJobs() override;

    // `work` runs on the thread; `then`, when given, on the window thread after it.
    void run(std::function<void()> work, std::function<void()> then = {});
    // `work` runs after the jobs given before it, even when the wait is given
    // up; nothing comes back of it.
    void runLasting(std::function<void()> work);
    bool busy() const { return pending_ > 0; }
    bool gaveUp() const { return gaveUp_; }
    // Stops waiting: what is queued is dropped and nothing more is run.
    void giveUp();
    // After giving up, takes jobs again; they run once the job left running ends.
    void resume() { gaveUp_ = false; }
    int limit = kLimit;
    // The question's caption; when empty, the window's title.
    QString caption;
    // Whether a job of any window, one gone included, still runs.
    static bool anyRunning();

signals:
    void busyChanged(bool busy);
    // Busy for `kMoment` ms on end.
    void slow();
    void gaveUpWaiting();

private:
    struct Queue;
    void post(std::function<void()> work, std::function<void()> then, bool lasting);
    void done(unsigned round, const std::function<void()>& then);
    void askToWait();

    QPointer<QWidget> window_;
    std::shared_ptr<Queue> queue_;
    QTimer timer_, moment_;
    int pending_ = 0;
    unsigned round_ = 0;  // counts the give-ups; an answer of an earlier round is not heard
    bool gaveUp_ = false, asking_ = false;
};

}  // namespace lorvish
