/*
 * Constant answers to the data manager's outward calls: none reads its arguments, writes through
 * them or touches shared state. The status calls return 0 and the two questions about a resource
 * FALSE, while the pair that passes data buffers, dml_notify_buffer_recved and
 * dml_get_data_buffer_by_range, returns -1 and leaves buffer and list as they were.
 */
#include "engine/dm_links.h"

int32 dml_get_excellent_filename(struct tagP2SP_TASK *, char *, uint32) { return 0; }
int32 dml_set_origin_download_mode(struct tagP2SP_TASK *, RESOURCE *) { return 0; }
int32 dml_notify_file_creating_result(struct tagP2SP_TASK *, BOOL) { return 0; }
int32 dml_notify_file_closing_result(struct tagP2SP_TASK *) { return 0; }
int32 dml_notify_check_error_by_range(struct tagP2SP_TASK *, uint32) { return 0; }
int32 dml_notify_buffer_recved(struct tagP2SP_TASK *, RANGE_DATA_BUFFER *) { return -1; }
int32 dml_get_data_buffer_by_range(struct tagP2SP_TASK *, const RANGE *, LIST *) { return -1; }
int32 dml_dispatch_at_pipe(struct tagP2SP_TASK *, DATA_PIPE *) { return 0; }
int32 dml_start_dispatcher_immediate(struct tagP2SP_TASK *) { return 0; }
BOOL dml_p2p_is_cdn_resource(RESOURCE *) { return FALSE; }
int32 dml_p2p_get_from(RESOURCE *) { return 0; }
BOOL dml_http_resource_is_quarn(RESOURCE *) { return FALSE; }
int32 dml_pipe_change_ranges(DATA_PIPE *, const RANGE *, BOOL) { return 0; }
