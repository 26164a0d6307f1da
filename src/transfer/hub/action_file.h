// The user-action file ("uac" in the reporter's folder): records appended by the application and
// the player on any thread, packed ten at a time into 9101 packets by the engine thread's sender
// and dropped once acknowledged. One lock covers the folder, the record buffer and every file
// call; no socket call is made under it.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  ACTION_FOLDER_MAX = 492,
  ACTION_RECORD_BUFFER = 512,
  ACTION_FILE_CAP = 1024000,
  ACTION_HEAD_SIZE = 16,
  ACTION_PACKET_HEAD = 20,
  ACTION_PACKET_MAX_RECORDS = 10,
  USER_ACTION_CMD = 9101,
};

enum : int32 { ACTION_FILE_FULL = 2298 };

// -1 when the folder is longer than 492 characters.
int32 action_file_set_folder(const char *folder, uint32 len);
void action_file_clear_folder(void);
BOOL action_file_has_folder(void);
BOOL action_file_exists(void);
void action_file_set_partner_number(int32 number);

// Appends one record; -1 when it would be 512 bytes or more, 2298 when the file is full.
int32 reporter_mobile_user_action_to_file(int32 subtype, int32 action, const void *data, uint32 data_len);

// Packs the waiting records into a 9101 packet (512-byte buffer, before compression) with the
// given sequence number and marks the head; *len 0 when nothing waits.
int32 action_file_pack(uint32 seq, char *packet, uint32 *len);
// After an acknowledged 9101: TRUE when records still wait (send the next packet now).
BOOL action_file_advance(void);

// The head {first unacknowledged, end of the packet in flight}, for tests.
int32 action_file_read_head(uint64 *first, uint64 *end);
// "<folder>\uac" as the platform normalises it, for tests.
int32 action_file_path(char *out, uint32 size);
