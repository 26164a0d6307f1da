// Points the WAP gateway stand-in at loopback, so no test ever reaches the real gateway addresses.
#pragma once

namespace lumeo_test {

void point_wap_gateway_at_loopback();

}  // namespace lumeo_test
