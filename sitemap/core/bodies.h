// What the link-check client needs beside the network: the date of a
// Last-modified header, the extension of a content type, and the body files.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "sitemap/core/node.h"

namespace lorvish {

// Seconds since 1970 of an HTTP date in any of its three forms, read as GMT;
// 1 January 1900 when none fits.
std::time_t ParseHttpDate(std::string_view text);

// ".txt" for no type or text/plain, else the first TypeMap extension of the
// type (compared without case), else ".txt". `server` may be null.
std::string ExtensionForType(winreg::HKEY server, std::string_view type);

// Where bodies go: the server's TempDir (under `serverRoot` when relative)
// when it is a folder we may write, else $TMPDIR, else /tmp.
std::string GetTempDir(const std::string& serverRoot, const std::string& tempDir);
// GetTempDir of the server's own ServerRoot and TempDir (`server` may be null).
std::string ServerTempDir(winreg::HKEY server);

// A new body file "lk", six random characters and the extension in `dir`,
// created by us alone (mode 0600, no link followed); a taken name is skipped,
// however many there are. Null when none could be made (errno says why).
std::shared_ptr<BodyFile> MakeCrawlTempName(const std::string& dir, const std::string& extension, int* fd);

}  // namespace lorvish
