// The engine's mail sender: one RFC 822 message (optionally MIME with one
// Base64 attachment) delivered over one plain SMTP session.
#pragma once

#include <string>

#include "engine/core/vexil.h"
#include "engine/tags-net/io/connection.h"

namespace vexil::net {

struct MailMessage {
    std::string host;
    int port = 0;  // above 0 wins over the "smtp" service
    std::string from;
    std::string subject;
    std::string to;
    std::string cc;
    std::string bcc;
    std::string body;
    std::string attachment;  // absolute path, or empty
    std::string replyTo;
    std::string sender;
    std::string comments;
    std::string organization;
    std::string priority;
    std::string contentType;
    std::string heloName;  // empty: the local host name
    std::string returnPath;
};

// 1, or 0 after SetError.
int SendMail(Block* store, const MailMessage& message);

// The envelope form of a recipient text: blanks, one "(comment)" and one
// 'quoted' part skipped before each copied character.
std::string CleanRecipients(const std::string& text);

// "Date: Wdy, DD Mon YYYY HH:MM:SS +0000" for a time.
std::string MailDateLine(long long unixTime);

// Dot-stuffing and line-end clean-up of one part as it goes on the wire.
std::string StuffPart(const std::string& text);

}  // namespace vexil::net
