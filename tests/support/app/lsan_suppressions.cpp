// The engine's UDP socket keeps one receive posted; once the speed limiter has handed it to the
// socket proxy (its first update), the engine's shut-down does not give it back. That is the
// transfer layer's own leak, left to it; the application's tests do not report it again.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:ptl_udp_open_socket\nleak:ptl_udp_init_pools\nleak:init_socket_proxy_module\n";
}
