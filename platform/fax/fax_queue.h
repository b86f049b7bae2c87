// Faxes as print jobs: one text job on a CUPS queue, the number travelling
// with it as the job's "phone" attribute (CUPS's fax queues read it there).
#pragma once

#include <string>

namespace fax {

enum class SendResult {
    Sent,
    Unreachable,  // no print server, no such queue, or the queue is stopped
    Refused,      // the queue did not take the job or its text
};

// The print server is the one the machine's CUPS set-up names (CUPS_SERVER,
// client.conf, else the local socket).
SendResult SendTextJob(const std::string& queue, const std::string& number, const std::string& title,
                       const std::string& text);

}  // namespace fax
