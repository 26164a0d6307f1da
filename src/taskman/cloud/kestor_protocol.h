// The cloud-storage service's wire form: the three request documents we send, the body codec
// (gzip, then AES-128 in ECB with PKCS#7 padding keyed by the MD5 of the session cookie) and one
// reader per reply kind. Replies come from outside: every reader refuses what it cannot place.
#pragma once

#include "platform/sd_types.h"
#include "taskman/cloud/kestor_internal.h"

int32 ks_build_req_account(const KS_BASE *base, KS_ACTION *action);
int32 ks_build_req_logout(const KS_BASE *base, KS_ACTION *action);
// buffer holds KS_REQ_BUFFER_SIZE bytes; *len gets the encoded length.
int32 ks_build_req_query(const KS_BASE *base, KS_ACTION *action, char *buffer, uint32 *len);

// body holds KS_REQ_BUFFER_SIZE bytes. Left as it is (0) without a session value in the cookie text.
int32 ks_encrypt_buffer(char *body, uint32 *len, const char *cookie);
// body holds KS_REPLY_BUFFER_SIZE bytes.
int32 ks_decrypt_buffer(char *body, uint32 *len, const char *cookie);
int32 ks_decrypt_file(const char *path, const char *cookie);
int32 ks_encode_buffer(char *body, uint32 *len);
int32 ks_decode_buffer(char *body, uint32 *len);
int32 ks_uncompress_file(const char *path);

// 106499 when the replaced text would need more than 1023 bytes.
int32 ks_xml_entity_ref_replace(const char *text, char *out, uint32 out_size);
int32 ks_get_file_props_from_icon(const char *icon);

// The temporary file the file-list reply is decoded through.
int32 ks_list_temp_path(char *buffer, uint32 size);

// Each reader sets action->error (0 when the reply was read whole) and action->status, and
// returns the error.
int32 ks_parse_resp_login_xml(char *reply, uint32 len, KS_ACTION *action);
int32 ks_parse_resp_logout_xml(char *reply, uint32 len, KS_ACTION *action);
int32 ks_parse_resp_account_xml(char *reply, uint32 len, KS_ACTION *action);
int32 ks_parse_resp_list_xml_file(const char *path, KS_ACTION *action);
int32 ks_parse_resp_remove_xml(char *reply, uint32 len, KS_ACTION *action);
int32 ks_parse_resp_move_xml(char *reply, uint32 len, KS_ACTION *action);
int32 ks_parse_resp_copy_xml(char *reply, uint32 len, KS_ACTION *action);
int32 ks_parse_resp_makedir_xml(char *reply, uint32 len, KS_ACTION *action);
int32 ks_parse_resp_add_xml(char *reply, uint32 len, KS_ACTION *action);
int32 ks_parse_resp_query_xml(char *reply, uint32 len, KS_ACTION *action);
int32 ks_parse_resp_stat_xml(char *reply, uint32 len, KS_ACTION *action);
int32 ks_parse_resp_playvod_xml(char *reply, uint32 len, KS_ACTION *action);

// Frees the node records a file-list reply gave.
void ks_free_list_nodes(KS_ACTION *action);
