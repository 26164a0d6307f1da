// The transfer test node as a seeder: the serving side of the peer protocol on one device of the
// node's own transfer layer, answering a downloading pipe from a file at a chosen version. Its
// commands are test code of its own. Loop thread only, but for seeder_command.
#pragma once

#include <sstream>
#include <string>

#include "support/loop_runner.h"
#include "transfer/ptl/ptl_device.h"

namespace seeder {

// Line commands (told back as one line each):
//   seed <file> <version>     serve the file -> "seeding <size>"
//   tcp_listen                accept one TCP connection -> "tcp_port <port>", then "accepted"
//   tcp_connect <ip> <port> <gcid hex> <peer id>   open a connection and send a handshake
//   result <n>                the handshake answer's result (default 0)
//   holes <pos> <len>         offer the file without this byte range
//   no_unchoke / unchoke / choke / refuse / fin / cancel_ack_off
//   stall                     hold data answers; release <n> sends n of them
//   wrong_pos <n>             the next n data answers carry a wrong position
//   choke_with_data           the next request's answer goes out behind a choke
//   close_after_handshake     close as soon as the handshake has come
//   close_mid_unit            send half of the next data answer, then close
//   close                     close the connection
//   stats -> "stats <requests> <max outstanding> <keepalives> <outstanding>"
// Every command received is told as "got <id>".
bool seeder_command(const std::string &cmd, std::istringstream &in, lumeo_test::LoopRunner &loop,
                    void (*tell)(const std::string &));

// Closes the connection and stops accepting.
void seeder_stop(lumeo_test::LoopRunner &loop);

// A UDT device accepted for the seeder (on an opening syn while seeding).
bool seeder_wants_udt(void);
void seeder_take_device(PTL_DEVICE *device);
extern const PTL_DEVICE_CALLBACKS kSeederTable;

// A connection the transfer layer's accept function hands over with its first command read: taken
// while seeding with no connection (told as "accepted <connect type>"), the command answered.
bool seeder_take_accepted(PTL_DEVICE *device, const char *cmd, uint32 len);

}  // namespace seeder
