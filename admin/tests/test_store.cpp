/*
 * Builds a throwaway registry for one test and the agents that make remote registry calls fail on
 * purpose. The Store constructor fills the sandbox from the default tree, then points the server
 * root and key ring at paths inside the sandbox folder, so the tree must be imported before either
 * is set. The agent functions write a Python proxy into that same folder and return the command
 * that starts it. Setup failures throw instead of leaving a half-built store.
 */
#include "admin/tests/test_store.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/crypto/kit.h"
#include "platform/crypto/secret.h"
#include "platform/registry/regfile.h"

namespace pelgrant_test {

using namespace winreg;

// The whole text is parsed before anything is applied, so a parse error throws with no key
// written. The lambda returns each root key unchanged, so entries land under the roots they name.
void importDefaultTree() {
    std::ifstream in(DEFAULT_TREE, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::vector<regfile::Entry> entries;
    std::string error;
    if (!regfile::parse(s.str(), entries, error)) throw std::runtime_error(error);
    if (regfile::apply(
            entries, [](HKEY k) { return k; }, error) != ERROR_SUCCESS)
        throw std::runtime_error(error);
}

// `killWhen` is pasted into the script as a Python expression. `line` is bytes, so it needs
// literals such as b'COMMIT '. The matching request is neither forwarded nor answered.
std::string DyingAgent(const Store& s, const std::string& killWhen, const std::string& regtool) {
    const std::string proxy = s.folder() + "/dying-agent.py";
    std::ofstream(proxy)
        << "import subprocess, sys\n"
           "child = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE)\n"
           "for line in sys.stdin.buffer:\n"
           "    if "
        << killWhen
        << ":\n"
           "        child.kill()\n"
           "        child.wait()\n"
           "        sys.exit(1)\n"
           "    child.stdin.write(line)\n"
           "    child.stdin.flush()\n"
           "    sys.stdout.buffer.write(child.stdout.readline())\n"
           "    sys.stdout.buffer.flush()\n";
    return "exec:python3 " + proxy + " " + regtool + " --stdio";
}

// `seen` grows after the test, so it holds only earlier requests, refused ones included. For a
// refused COMMIT, line[7:] keeps what follows the word: "COMMIT 3" is sent on as "ABORT 3". The
// reply to ABORT is read and dropped, so that later replies still match their requests.
std::string RefusingAgent(const Store& s, const std::string& refuseWhen, long code,
                          const std::string& regtool, const std::string& registry) {
    const std::string proxy = s.folder() + "/refusing-agent.py";
    std::ofstream(proxy)
        << "import subprocess, sys\n"
           "child = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE)\n"
           "def ask(line):\n"
           "    child.stdin.write(line)\n"
           "    child.stdin.flush()\n"
           "    return child.stdout.readline()\n"
           "seen = []\n"
           "for line in sys.stdin.buffer:\n"
           "    if "
        << refuseWhen
        << ":\n"
           "        if line.startswith(b'COMMIT '):\n"
           "            ask(b'ABORT ' + line[7:])\n"
           "        reply = b'"
        << code
        << "\\n'\n"
           "    else:\n"
           "        reply = ask(line)\n"
           "    seen.append(line)\n"
           "    sys.stdout.buffer.write(reply)\n"
           "    sys.stdout.buffer.flush()\n";
    return "exec:env TALVERN_REGISTRY=" + registry + " python3 " + proxy + " " + regtool + " --stdio";
}

Store::Store() : box_("pelgrant-test") {
    importDefaultTree();
    // A nonzero result means failure. `logs_` is opened relative to `root_`, so the order matters.
    if (root_.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Falmer\\WebServer\\CurrentVersion", KEY_ALL_ACCESS) ||
        logs_.open(root_.get(), "Logs", KEY_ALL_ACCESS))
        throw std::runtime_error("no server tree");
    // A server root of its own with the tree's temporary and log folders, as
    // the pages check that the server can write them.
    const std::string server = folder() + "/server";
    for (const char* sub : {"temp", "logs"}) std::filesystem::create_directories(server + "/" + sub);
    if (root_.setString("ServerRoot", server)) throw std::runtime_error("no server root");
    // A key ring of its own that opens with its saved password, so that the
    // program starts without asking; tests of the start change it.
    const std::string ring = folder() + "/Talvern.Key";
    keyring::Kit kit;
    Key crypt;
    // `create` on the kit reports success as true, the registry calls report it as zero, hence the
    // single negation.
    if (!kit.create(ring, kRingPassword) ||
        crypt.create(HKEY_LOCAL_MACHINE,
                     "SOFTWARE\\Ostrel\\Sefrane\\CurrentVersion\\CryptServerParameters") ||
        crypt.setString("KeyDatabase", ring) ||
        crypt.setString("KeyPassword", talvern::ProtectSecret(kRingPassword)))
        throw std::runtime_error("no key ring");
}

// The keys are closed here while `box_` still exists, as members are destroyed only after this
// body.
Store::~Store() {
    logs_.close();
    root_.close();
}

void Store::setNumber(HKEY key, const std::string& name, DWORD value, DWORD type) const {
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01, whatever the `type`.
    const BYTE b[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    if (RegSetValueEx(key, name.c_str(), 0, type, b, 4) != ERROR_SUCCESS) throw std::runtime_error(name);
}

DWORD Store::number(HKEY key, const std::string& name, DWORD* type) const {
    // Zeroed so that a shorter value reads correctly: a single byte 05 gives 5. One longer than
    // four bytes makes the query fail and throws.
    BYTE b[4] = {};
    DWORD size = 4, t = 0;
    if (RegQueryValueEx(key, name.c_str(), nullptr, &t, b, &size) != ERROR_SUCCESS)
        throw std::runtime_error(name);
    if (type) *type = t;
    return DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
}

std::string Store::text(HKEY key, const std::string& name) const {
    std::string out;
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size());
    if (RegQueryValueEx(key, name.c_str(), nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS)
        throw std::runtime_error(name);
    out.assign(reinterpret_cast<const char*>(data.data()), size);
    // Cuts at the first NUL, so the stored terminator is not returned, and a list of strings
    // yields only its first.
    if (auto nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
    return out;
}

}  // namespace pelgrant_test
