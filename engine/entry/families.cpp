// Every tag family's handlers into the tag table, for the library's start
// and for the page runner alike.
#include "engine/entry/startup.h"
#include "engine/tags-data/query_core.h"
#include "engine/tags-data/register.h"
#include "engine/tags-data/sql_columns.h"
#include "engine/tags-net/device/device_tags.h"
#include "engine/tags-net/ftp/ftp_tags.h"
#include "engine/tags-net/image/image_tags.h"
#include "engine/tags-net/io/mail_merge.h"
#include "engine/tags-net/io/net_tags.h"
#include "engine/tags-net/ldap/ldap_tags.h"
#include "engine/tags-net/pay/pay_tags.h"
#include "engine/tags-net/probe/probe_tags.h"
#include "engine/tags-net/sys/sys_tags.h"

namespace vexil {

// Fills the tag table from the tag families and links two of them: mail merge in the net family
// gets its row fetching and column clearing from here as two functions.
void ConnectTagFamilies() { net::SetMailMergeRows({data::FetchQueryRow, ClearSQLColumns}); }

// Counterpart of ConnectTagFamilies, through the net family's own reset.
void DisconnectTagFamilies() { net::ResetMailMergeRows(); }

// Makes the mail-merge link itself, so its caller needs no separate ConnectTagFamilies call.
void RegisterTagFamilies() {
    data::RegisterDataTags();
    ConnectTagFamilies();
    image::RegisterImageTags();
    net::RegisterNetTags();
    net::RegisterPayTags();
    net::RegisterLdapTags();
    net::RegisterFtpTags();
    net::RegisterProbeTags();
    sys::RegisterSysTags();
    device::RegisterDeviceTags();
}

}  // namespace vexil
