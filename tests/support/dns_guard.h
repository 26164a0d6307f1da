// Name resolution fails closed in tests: only dotted addresses and names listed in /etc/hosts are
// answered, so no test can send a query to a nameserver.
#pragma once

#include "platform/sd_types.h"

namespace lumeo_test {

// The resolver that main installs for every test binary.
int32 resolve_local_names_only(const char *host, uint32 *address);
void resolve_only_local_names();

}  // namespace lumeo_test
