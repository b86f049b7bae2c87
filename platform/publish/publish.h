// Publishing local files to a web site: each file is sent into the folder a
// site address names, by HTTP PUT, FTP or SFTP (libcurl). No Qt: the editor's
// windows run it on a worker thread and show its progress.
//
// The password goes to the transfer only; it is never part of an address,
// a message or a log line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvern::publish {

struct Site {
    std::string url;  // the folder the files go to: http, https, ftp or sftp
    std::string user;
    std::string password;
    // Seconds to wait for a connection, and for a stalled transfer to move on.
    long timeoutSeconds = 30;
    // The SSH host keys an SFTP site must match; empty: ~/.ssh/known_hosts.
    std::string knownHosts;
};

// Why a site address cannot be used, or an empty text when it can.
std::string CheckSiteURL(const std::string& url);

// The address a local file is sent to: the site's folder and the file's
// name, percent-encoded. Empty when the site address is unusable.
std::string TargetURL(const std::string& siteUrl, const std::string& localFile);

enum class Outcome {
    published,    // every file arrived whole
    unreachable,  // no connection to the site (name, address or TLS)
    untrusted,    // an SFTP server whose host key is unknown or has changed
    refused,      // the site turned the user or the upload down
    failed,       // a file could not be read, or the transfer broke off
    cancelled,
};

struct Progress {
    size_t file = 0;   // index of the file being sent
    size_t files = 0;  // how many there are
    // Bytes of the file the server has acknowledged: bytes still waiting in
    // the local socket's queue are not counted.
    uint64_t sent = 0;
    uint64_t size = 0;   // of the file being sent
    bool whole = false;  // the server confirmed the file whole, in its place
};

struct Result {
    Outcome outcome = Outcome::published;
    size_t published = 0;  // files sent whole, in list order
    std::string file;      // the file that failed
    std::string detail;    // what failed, in words
};

using ProgressFn = std::function<void(const Progress&)>;

// Sends the files in order and stops at the first that fails. Over FTP and
// SFTP each file goes up under a hidden temporary name beside its own and
// is renamed over the old one only once whole, so a cancelled or broken
// transfer leaves the old file in place. `progress` is called on the
// calling thread; setting `cancel` cuts the transfer's connections within
// a twentieth of a second, unless a file is being renamed into place
// (which then completes, and the list stops after it).
Result PublishFiles(const Site& site, const std::vector<std::string>& files, const ProgressFn& progress,
                    const std::atomic<bool>& cancel);

// The message for a result: what was published where, or what failed.
std::string Describe(const Result& result, const Site& site, size_t files);

}  // namespace talvern::publish
