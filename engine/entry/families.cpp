// Every tag family's handlers into the tag table, for the library's start
// and for the page runner alike.
#include "device_tags.h"
#include "ftp_tags.h"
#include "image_tags.h"
#include "ldap_tags.h"
#include "mail_merge.h"
#include "net_tags.h"
#include "pay_tags.h"
#include "probe_tags.h"
#include "query_core.h"
#include "register.h"
#include "sql_columns.h"
#include "startup.h"
#include "sys_tags.h"

namespace vexil {

void ConnectTagFamilies() { net::SetMailMergeRows({data::FetchQueryRow, ClearSQLColumns}); }

void DisconnectTagFamilies() { net::ResetMailMergeRows(); }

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
