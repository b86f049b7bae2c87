// GIO's headers come before Qt's: one of their structures has a member
// named as Qt's "signals" keyword.
#include <gio/gio.h>

#include "editor/core/core/network_drives.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimerEvent>
#include <QUrl>

#include <memory>

namespace pennwick {

namespace {

// A null pointer becomes an empty string, so callers can pass on what GIO has no value for, such
// as the path of a root without a local folder.
QString fromUtf8(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// Owns what GIO hands over.
struct GFree {
    void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

// Kept for the program's life: it follows the desktop's mounts as they change.
GVolumeMonitor* Monitor() {
    // Created on the first call and never released. MountedShares tests DesktopSessionPresent
    // before it comes here, so that listing shares does not start a bus.
    static GVolumeMonitor* monitor = g_volume_monitor_get();
    return monitor;
}

// Whether the monitor lists a mount that holds FILE; its local folder, if any, in `folder`.
bool Listed(GFile* file, QString* folder = nullptr) {
    bool found = false;
    GList* mounts = g_volume_monitor_get_mounts(Monitor());
    for (GList* m = mounts; m && !found; m = m->next) {
        GFile* root = g_mount_get_root(G_MOUNT(m->data));
        // A file is not a prefix of itself, so without the equality test a job for the address of
        // the mount's own root would find nothing.
        found = g_file_equal(root, file) || g_file_has_prefix(file, root);
        if (found && folder) *folder = fromUtf8(GText(g_file_get_path(root)).get());
        g_object_unref(root);
    }
    g_list_free_full(mounts, g_object_unref);
    return found;
}

}  // namespace

bool DesktopSessionPresent() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString run = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !run.isEmpty() && QFileInfo::exists(run + QStringLiteral("/bus"));
}

QList<NetworkShare> MountedShares() {
    QList<NetworkShare> shares;
    if (!DesktopSessionPresent()) return shares;
    GList* mounts = g_volume_monitor_get_mounts(Monitor());
    for (GList* m = mounts; m; m = m->next) {
        GMount* mount = G_MOUNT(m->data);
        // A shadowed mount is presented by another one, so it is left out. The skip comes before
        // the root is taken, which leaves nothing to release.
        if (g_mount_is_shadowed(mount)) continue;
        GFile* root = g_mount_get_root(mount);
        const GText scheme(g_file_get_uri_scheme(root));
        // A share is a root whose scheme is not file, so local disks drop out. One without a local
        // folder is kept, with an empty path.
        if (scheme && g_ascii_strcasecmp(scheme.get(), "file") != 0) {
            const GText name(g_mount_get_name(mount)), uri(g_file_get_uri(root)), path(g_file_get_path(root));
            shares.append({fromUtf8(name.get()), fromUtf8(uri.get()), fromUtf8(path.get())});
        }
        g_object_unref(root);
    }
    g_list_free_full(mounts, g_object_unref);
    return shares;
}

const NetworkShare* ShareOfPath(const QList<NetworkShare>& shares, const QString& path) {
    const QString clean = QDir::cleanPath(path);
    for (const NetworkShare& s : shares)
        if (!s.path.isEmpty() && (clean == s.path || clean.startsWith(s.path + QLatin1Char('/')))) return &s;
    return nullptr;
}

bool NetworkDriveAddress(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    static const QStringList schemes = {QStringLiteral("smb"), QStringLiteral("sftp"), QStringLiteral("ftp"),
                                        QStringLiteral("dav")};
    return url.isValid() && schemes.contains(url.scheme()) && !url.host().isEmpty();
}

// What one job holds while GIO works; freed by GIO's last callback, which
// always comes, also after a cancel. `job` is cleared when the job goes first.
struct NetworkDriveJob::Pending {
    NetworkDriveJob* job = nullptr;
    GFile* file = nullptr;
    GMountOperation* op = nullptr;
    GCancellable* cancel = nullptr;
    GMount* mount = nullptr;
    GAskPasswordFlags askFlags = GAskPasswordFlags(0);
    bool asking = false;         // a question waits for its answer
    bool passwordGiven = false;  // a password went to the server
    bool refused = false;        // ... and it asked again
    bool declinedKey = false;    // an unknown host key was not trusted
    bool stopped = false;        // cancelled, or a question declined, here
    bool timedOut = false;
    int limitSeconds = 0;
    bool hostKeyQuestion = false;
    bool wantListed = false;  // what the monitor should show before the job ends
    bool watching = false;
    guint settle = 0;

    // The timer and the handlers hold this object as a bare pointer, so they go before it does.
    // The handlers on op are cut before the unref, since GIO may hold a reference of its own and
    // keep the operation alive longer.
    ~Pending() {
        if (settle) g_source_remove(settle);
        if (watching) g_signal_handlers_disconnect_by_data(Monitor(), this);
        if (mount) g_object_unref(mount);
        if (op) {
            g_signal_handlers_disconnect_by_data(op, this);
            g_object_unref(op);
        }
        if (cancel) g_object_unref(cancel);
        if (file) g_object_unref(file);
    }

    // The limit was stopped while the question was open and now starts afresh at its full length.
    // When the job's destructor calls this, job is already null, so no timer starts on a dying
    // object.
    void reply(GMountOperationResult result) {
        asking = false;
        g_mount_operation_reply(op, result);
        if (job) job->armLimit();
    }

    static void askPassword(GMountOperation* op, const char*, const char* user, const char* domain,
                            GAskPasswordFlags flags, gpointer data) {
        // GIO's own handler would answer "unhandled" a moment later, before a person has.
        g_signal_stop_emission_by_name(op, "ask-password");
        auto* p = static_cast<Pending*>(data);
        // Asked again after a password went: the server refused it.
        if (p->passwordGiven) p->refused = true;
        // Nobody is asked when the job is gone, when a password was just refused or when no
        // password is wanted. A refusal ends the attempt here instead of asking in a loop, and
        // result() reports it from the refused flag.
        if (!p->job || p->refused || !(flags & G_ASK_PASSWORD_NEED_PASSWORD)) {
            g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
            return;
        }
        p->asking = true;
        p->askFlags = flags;
        NetworkDriveJob* job = p->job;
        job->killTimer(job->limitTimer_);
        job->limitTimer_ = 0;
        // Copied now, because GIO's strings need not outlive this callback while the signal goes
        // out later. The job is the context of the queued call, so Qt drops the call if the job is
        // deleted first.
        const QString u = fromUtf8(user), d = fromUtf8(domain), host = job->host_;
        const bool askUser = flags & G_ASK_PASSWORD_NEED_USERNAME,
                   askDomain = flags & G_ASK_PASSWORD_NEED_DOMAIN;
        // Answered from the window thread's own turn, not inside GIO's callback.
        QMetaObject::invokeMethod(
            job, [=] { emit job->PasswordWanted(u, host, d, askUser, askDomain); }, Qt::QueuedConnection);
    }

    static void askQuestion(GMountOperation* op, const char* message, const char** choices, gpointer data) {
        g_signal_stop_emission_by_name(op, "ask-question");
        auto* p = static_cast<Pending*>(data);
        if (!p->job) {
            g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
            return;
        }
        QStringList options;
        for (const char** c = choices; c && *c; ++c) options << fromUtf8(*c);
        const QString text = fromUtf8(message);
        // The desktop words the question in its own language; the key's
        // fingerprint is what marks it whatever the language.
        static const QRegularExpression fingerprint(
            QStringLiteral("SHA256:[A-Za-z0-9+/=]+|MD5:[0-9a-f:]+|\\b(?:[0-9a-f]{2}:){15}[0-9a-f]{2}\\b"));
        const QRegularExpressionMatch key = fingerprint.match(text);
        // A fingerprint and exactly two choices make it the host key question, which goes out with
        // the fingerprint alone. With three choices the same text would go out through
        // QuestionAsked, whole and with its choices.
        p->hostKeyQuestion = key.hasMatch() && options.size() == 2;
        p->asking = true;
        NetworkDriveJob* job = p->job;
        job->killTimer(job->limitTimer_);
        job->limitTimer_ = 0;
        if (p->hostKeyQuestion) {
            const QString host = job->host_, print = key.captured(0);
            QMetaObject::invokeMethod(
                job, [=] { emit job->HostKeyUnknown(host, print); }, Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(
                job, [=] { emit job->QuestionAsked(text, options); }, Qt::QueuedConnection);
        }
    }

    // Files of the share in use by programs: the share is not taken from them.
    static void showProcesses(GMountOperation* op, const char*, GArray*, const char**, gpointer) {
        g_signal_stop_emission_by_name(op, "show-processes");
        g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
    }

    // The order of the tests matters. Success comes first, so a mount that came through in spite
    // of a late cancel is still done. The flags kept here come before GIO's error code, because a
    // refusal or a time limit reaches GIO as an abort or a cancel, and the code would hide the
    // cause.
    DriveResult result(bool ok, const GError* error) const {
        if (ok || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED))
            return {DriveOutcome::done, {}};
        const QString detail = error ? fromUtf8(error->message) : QString();
        // The desktop's words then tell only of the question this job ended.
        if (refused) return {DriveOutcome::refused, {}};
        if (timedOut)
            return {DriveOutcome::unreachable, QStringLiteral("no answer within %1 s").arg(limitSeconds)};
        if (declinedKey || stopped || !error) return {DriveOutcome::cancelled, detail};
        // Error codes have meaning only within their own domain, so an error from elsewhere must
        // not reach the switch.
        if (error->domain != G_IO_ERROR) return {DriveOutcome::failed, detail};
        // ssh's own words for a known server whose key is another now.
        if (error->code == G_IO_ERROR_FAILED &&
            detail.contains(QLatin1String("Host key verification failed")))
            return {DriveOutcome::untrusted, detail};
        switch (error->code) {
            case G_IO_ERROR_FAILED_HANDLED:
            case G_IO_ERROR_CANCELLED:
                // Not stopped here: after a password, the desktop gave up on it.
                if (passwordGiven) return {DriveOutcome::refused, {}};
                return {DriveOutcome::cancelled, detail};
            case G_IO_ERROR_PERMISSION_DENIED:
                return {DriveOutcome::refused, detail};
            case G_IO_ERROR_BUSY:
                return {DriveOutcome::busy, detail};
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_HOST_NOT_FOUND:
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_TIMED_OUT:
            case G_IO_ERROR_CONNECTION_CLOSED:
                return {DriveOutcome::unreachable, detail};
            default:
                return {DriveOutcome::failed, detail};
        }
    }

    // The one place that frees a Pending, and it takes over the error too: callers must touch
    // neither afterwards. The error's text is copied into the result before the error is freed,
    // and finish() clears the job's pointer before p is destroyed.
    static void done(Pending* raw, bool ok, GError* error) {
        std::unique_ptr<Pending> p(raw);
        DriveResult r = p->result(ok, error);
        if (error) g_error_free(error);
        if (r.outcome == DriveOutcome::done && p->wantListed) Listed(p->file, &r.path);
        if (p->job) p->job->finish(std::move(r));
    }

    // The desktop tells of a new or gone mount a moment after the job's own
    // answer: the job ends once the list of shares shows it (or after 5 s),
    // so that whoever reads the list next finds it as it is.
    static void settled(Pending* p, bool listed) {
        p->wantListed = listed;
        // Without a job nobody reads the result, so there is no use in waiting.
        if (!p->job || Listed(p->file) == listed) {
            done(p, true, nullptr);
            return;
        }
        p->watching = true;
        // Connected swapped, so that p arrives as the first argument, the one recheck takes.
        for (const char* signal : {"mount-added", "mount-removed", "mount-changed"})
            g_signal_connect_swapped(Monitor(), signal, G_CALLBACK(recheck), p);
        p->settle = g_timeout_add(5000, giveUp, p);
    }
    // The monitor's signals may tell of other mounts, so the list is searched again for this one.
    // Once done() has run, p is gone, and its destructor has removed the handlers and the
    // five-second timer.
    static void recheck(Pending* p) {
        if (Listed(p->file) == p->wantListed) done(p, true, nullptr);
    }
    static gboolean giveUp(gpointer data) {
        auto* p = static_cast<Pending*>(data);
        // The source ends with the return value below. Left set, the id would be removed a second
        // time by the destructor, which runs inside done().
        p->settle = 0;
        done(p, true, nullptr);
        return G_SOURCE_REMOVE;
    }

    static void mounted(GObject* source, GAsyncResult* res, gpointer data) {
        GError* error = nullptr;
        const bool ok = g_file_mount_enclosing_volume_finish(G_FILE(source), res, &error);
        // A share that is already mounted counts as connected. The error is freed here because
        // settled() passes none on.
        if (ok || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED)) {
            if (error) g_error_free(error);
            settled(static_cast<Pending*>(data), true);
            return;
        }
        done(static_cast<Pending*>(data), ok, error);
    }

    static void unmounted(GObject* source, GAsyncResult* res, gpointer data) {
        GError* error = nullptr;
        const bool ok = g_mount_unmount_with_operation_finish(G_MOUNT(source), res, &error);
        if (ok) {
            settled(static_cast<Pending*>(data), false);
            return;
        }
        done(static_cast<Pending*>(data), ok, error);
    }

    // Second step of Disconnect. The mount found is kept in p, which releases it at the end. If a
    // cancel came although the search succeeded, error is null, and result() tells a time limit
    // from a cancel by its flags.
    static void found(GObject* source, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        p->mount = g_file_find_enclosing_mount_finish(G_FILE(source), res, &error);
        if (!p->mount || !p->job || g_cancellable_is_cancelled(p->cancel)) {
            done(p, false, error);
            return;
        }
        g_mount_unmount_with_operation(p->mount, G_MOUNT_UNMOUNT_NONE, p->op, p->cancel, unmounted, p);
    }
};

NetworkDriveJob::NetworkDriveJob(QObject* parent) : QObject(parent) {}

// Leaves the Pending to finish alone. Its job pointer is cleared before the cancel, so a callback
// set off by that finds no job. If GIO has already answered and the list of mounts is awaited, the
// monitor's signal or the five-second timer frees it instead.
NetworkDriveJob::~NetworkDriveJob() {
    if (!pending_) return;
    // GIO's callback still comes and frees what it holds.
    pending_->job = nullptr;
    g_cancellable_cancel(pending_->cancel);
    if (pending_->asking) pending_->reply(G_MOUNT_OPERATION_ABORTED);
}

// Both callers check first that no Pending exists, since this overwrites the pointer. The handlers
// get the Pending and not the job, because the Pending is what lives until GIO's last callback.
void NetworkDriveJob::begin(const QString& address) {
    pending_ = new Pending;
    pending_->job = this;
    const QByteArray uri = address.trimmed().toUtf8();
    pending_->file = g_file_new_for_uri(uri.constData());
    pending_->op = g_mount_operation_new();
    pending_->cancel = g_cancellable_new();
    g_signal_connect(pending_->op, "ask-password", G_CALLBACK(Pending::askPassword), pending_);
    g_signal_connect(pending_->op, "ask-question", G_CALLBACK(Pending::askQuestion), pending_);
    g_signal_connect(pending_->op, "show-processes", G_CALLBACK(Pending::showProcesses), pending_);
    host_ = QUrl(address.trimmed()).host();
    armLimit();
}

void NetworkDriveJob::Connect(const QString& address) {
    // A call while a job runs is dropped without a signal. After finish() the same object can be
    // used again.
    if (pending_) return;
    begin(address);
    g_file_mount_enclosing_volume(pending_->file, G_MOUNT_MOUNT_NONE, pending_->op, pending_->cancel,
                                  Pending::mounted, pending_);
}

// GIO first finds the mount that holds the address, then found() unmounts it. One time limit
// covers both steps unless a question's answer starts it anew.
void NetworkDriveJob::Disconnect(const QString& address) {
    if (pending_) return;
    begin(address);
    g_file_find_enclosing_mount_async(pending_->file, G_PRIORITY_DEFAULT, pending_->cancel, Pending::found,
                                      pending_);
}

// This only asks for the end: pending_ stays set, and Running() true, until finish() is reached.
// An open question needs its own reply, as the operation is waiting for one.
void NetworkDriveJob::Cancel() {
    if (!pending_) return;
    pending_->stopped = true;
    g_cancellable_cancel(pending_->cancel);
    if (pending_->asking) pending_->reply(G_MOUNT_OPERATION_ABORTED);
}

void NetworkDriveJob::GivePassword(const QString& user, const QString& domain, const QString& password) {
    if (!pending_ || !pending_->asking) return;
    GMountOperation* op = pending_->op;
    // An empty user name means an anonymous login where the server allows one. passwordGiven then
    // stays false, so a further question is put to the person and not read as a refusal.
    if (user.isEmpty() && (pending_->askFlags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED)) {
        g_mount_operation_set_anonymous(op, TRUE);
    } else {
        g_mount_operation_set_username(op, user.toUtf8().constData());
        g_mount_operation_set_password(op, password.toUtf8().constData());
        pending_->passwordGiven = true;
    }
    if (!domain.isEmpty()) g_mount_operation_set_domain(op, domain.toUtf8().constData());
    // The password is never kept in a keyring or anywhere else.
    g_mount_operation_set_password_save(op, G_PASSWORD_SAVE_NEVER);
    pending_->reply(G_MOUNT_OPERATION_HANDLED);
}

void NetworkDriveJob::DeclinePassword() {
    if (!pending_ || !pending_->asking) return;
    // With this set, result() says cancelled whatever error code the desktop gives for the abort.
    pending_->stopped = true;
    pending_->reply(G_MOUNT_OPERATION_ABORTED);
}

void NetworkDriveJob::AnswerQuestion(int choice) {
    if (!pending_ || !pending_->asking) return;
    if (choice < 0) {
        pending_->declinedKey = pending_->hostKeyQuestion;
        pending_->stopped = true;
        pending_->reply(G_MOUNT_OPERATION_ABORTED);
        return;
    }
    g_mount_operation_set_choice(pending_->op, choice);
    pending_->reply(G_MOUNT_OPERATION_HANDLED);
}

// Called at the start and after a reply, so the limit measures one stretch without a question, not
// the whole job. Zero or less switches it off.
void NetworkDriveJob::armLimit() {
    if (limitTimer_) killTimer(limitTimer_);
    limitTimer_ = limitMs_ > 0 ? startTimer(limitMs_) : 0;
}

void NetworkDriveJob::timerEvent(QTimerEvent* event) {
    if (event->timerId() != limitTimer_) return QObject::timerEvent(event);
    killTimer(limitTimer_);
    limitTimer_ = 0;
    if (!pending_ || pending_->asking) return;
    pending_->timedOut = true;
    // Rounded up to whole seconds for the message: 30000 ms gives 30, 1500 gives 2, and 200 gives
    // 1 rather than 0.
    pending_->limitSeconds = (limitMs_ + 999) / 1000;
    g_cancellable_cancel(pending_->cancel);
}

// With pending_ cleared first, Running() is false by the time Finished goes out, so a receiver may
// start the next job on this object. The Pending itself is freed by done(), which calls this.
void NetworkDriveJob::finish(DriveResult result) {
    pending_ = nullptr;
    if (limitTimer_) killTimer(limitTimer_);
    limitTimer_ = 0;
    // Told from the window thread's own turn, not inside GIO's callback.
    QMetaObject::invokeMethod(
        this, [this, result = std::move(result)] { emit Finished(result); }, Qt::QueuedConnection);
}

QString DriveResultText(const DriveResult& result, const QString& address) {
    const QUrl url(address.trimmed());
    const QString server = url.host().isEmpty() ? address.trimmed() : url.host();
    QString text;
    switch (result.outcome) {
        case DriveOutcome::refused:
            text = QStringLiteral("The server %1 refused the user name or password.").arg(server);
            break;
        case DriveOutcome::unreachable:
            text = QStringLiteral("The server %1 could not be reached.").arg(server);
            break;
        case DriveOutcome::untrusted:
            text = QStringLiteral("The server %1 was not trusted: its host key has changed.").arg(server);
            break;
        case DriveOutcome::busy:
            text =
                QStringLiteral("%1 is in use by a program and was not disconnected.").arg(address.trimmed());
            break;
        case DriveOutcome::failed:
            text = QStringLiteral("A network error occurred.");
            break;
        case DriveOutcome::done:
        case DriveOutcome::cancelled:
            return {};
    }
    if (!result.detail.isEmpty()) text += QStringLiteral("\nError (%1)").arg(result.detail);
    return text;
}

}  // namespace pennwick
