// Byte forms of the task record and the BT sub-file record.
#include "taskman/list/dt_task.h"

#include <cstring>

namespace {

// Shifts the value out byte by byte, lowest first, so the stored form is the same on a host of
// either byte order; _get64 puts two 32-bit halves together again.
void _put64(uint8 *p, uint64 v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8>(v >> (8 * i));
}
uint64 _get64(const uint8 *p) { return dt_get_le32(p) | (static_cast<uint64>(dt_get_le32(p + 4)) << 32); }

}  // namespace

// Writes each field at its own offset because a plain struct copy could carry padding: the sizes
// start at 36, which is no multiple of 8. The offsets are the store's layout, so a change here
// must be matched in dt_record_decode.
void dt_record_encode(const ECM_TASK_RECORD *r, uint8 out[ECM_TASK_RECORD_BYTES]) {
  dt_put_le32(out + 0, r->_task_id);
  dt_put_le16(out + 4, r->_type_word);
  out[6] = r->_path_len;
  out[7] = r->_name_len;
  dt_put_le16(out + 8, r->_url_len);
  dt_put_le16(out + 10, r->_ref_url_len);
  dt_put_le32(out + 12, r->_user_data_len);
  memcpy(out + 16, r->_eigenvalue, 20);
  _put64(out + 36, r->_file_size);
  _put64(out + 44, r->_downloaded_size);
  dt_put_le32(out + 52, r->_start_time);
  dt_put_le32(out + 56, r->_finish_time);
  dt_put_le32(out + 60, r->_failed_code);
  dt_put_le32(out + 64, r->_file_num);
  dt_put_le32(out + 68, r->_file_name_eigenvalue);
}

// Reads the same offsets as dt_record_encode. No value is checked, so lengths and type bits arrive
// just as they were stored.
void dt_record_decode(const uint8 in[ECM_TASK_RECORD_BYTES], ECM_TASK_RECORD *r) {
  r->_task_id = dt_get_le32(in + 0);
  r->_type_word = dt_get_le16(in + 4);
  r->_path_len = in[6];
  r->_name_len = in[7];
  r->_url_len = dt_get_le16(in + 8);
  r->_ref_url_len = dt_get_le16(in + 10);
  r->_user_data_len = dt_get_le32(in + 12);
  memcpy(r->_eigenvalue, in + 16, 20);
  r->_file_size = _get64(in + 36);
  r->_downloaded_size = _get64(in + 44);
  r->_start_time = dt_get_le32(in + 52);
  r->_finish_time = dt_get_le32(in + 56);
  r->_failed_code = dt_get_le32(in + 60);
  r->_file_num = dt_get_le32(in + 64);
  r->_file_name_eigenvalue = dt_get_le32(in + 68);
}

// The fields fill the 24 bytes with no gap: 2 + 2 + 8 + 8 + 4. The decoder below must keep the
// same offsets.
void dt_bt_sub_file_encode(const DT_BT_SUB_FILE *s, uint8 out[DT_BT_SUB_FILE_BYTES]) {
  dt_put_le16(out + 0, s->_file_index);
  dt_put_le16(out + 2, s->_state);
  _put64(out + 4, s->_file_size);
  _put64(out + 12, s->_downloaded_size);
  dt_put_le32(out + 20, s->_failed_code);
}

void dt_bt_sub_file_decode(const uint8 in[DT_BT_SUB_FILE_BYTES], DT_BT_SUB_FILE *s) {
  s->_file_index = dt_get_le16(in + 0);
  s->_state = dt_get_le16(in + 2);
  s->_file_size = _get64(in + 4);
  s->_downloaded_size = _get64(in + 12);
  s->_failed_code = dt_get_le32(in + 20);
}
