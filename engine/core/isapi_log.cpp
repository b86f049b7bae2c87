#include <cstring>
#include <string>

#include "engine/core/block.h"
#include "engine/core/errors.h"
#include "engine/core/isapi_ecb.h"
#include "engine/core/logs.h"

namespace vexil {

void SetIsapiLogData(Block* store, int code, ServerBlock* server) {
    if (!server || !server->ecb) return;
    std::string text = std::string(block_find(store, "i_path")) + " " + std::to_string(code);
    if (code == 350) {
        // The driver's text follows the code after one blank, whether or not it brings its own.
        const char* sql = block_find(store, "i_sqlerrortext");
        if (sql[0] != '\0' && sql[0] != ' ') text += ' ';
        text += sql;
    }
    text = HideSecrets(text.c_str());
    auto* ecb = static_cast<isapi::EXTENSION_CONTROL_BLOCK*>(server->ecb);
    std::size_t n = std::min(text.size(), sizeof ecb->lpszLogData - 1);
    std::memcpy(ecb->lpszLogData, text.data(), n);
    ecb->lpszLogData[n] = '\0';
}

}  // namespace vexil
