// What a downloaded page becomes as document text.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace pennwick {

// The body decoded by the charset the reply's Content-Type names, else as
// the editor reads a document file.
QString DecodeReplyBody(const std::vector<std::string>& headers, const std::string& body);

}  // namespace pennwick
