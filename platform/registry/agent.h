// The agent that serves this machine's store to a remote connection: request
// lines in, answer lines out, over the given descriptors (`regtool --stdio`).
#pragma once

#include <string>
#include <vector>

namespace winreg::wire {

// One line of the protocol: words separated by blanks; texts travel as "=" and hex.
std::string encode(const std::string& bytes);
bool decode(const std::string& word, std::string& bytes);
std::vector<std::string> words(const std::string& line);

// Serves requests until the input ends; returns 0, or 1 on a broken stream.
int serve(int in, int out);

}  // namespace winreg::wire
