// Arbitrary bytes as the task store: the input's first 80 bytes are the header's start (format
// mark, counter, running ids, order count), the rest the record area. The header is read, then the
// read pass with every field reader; a second pass over what the first left finds the same records.
#include <cstdlib>
#include <vector>

#include "taskman_folder.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/list/dt_internal.h"
#include "taskman/runtime/em_system_path.h"

namespace {

void _read_header() {
  uint32 counter = 0;
  dt_get_total_task_num_from_file(&counter);
  dt_get_running_tasks_from_file();
  // The ids past the input's header are zeros: a few of them show the reading as well as all.
  uint32 count = dt_get_order_list_size_from_file();
  if (count > 64) count = 64;
  std::vector<uint32> order(count + 1);
  dt_get_order_list_from_file(order.data(), 4 * count);
}

void _read_fields(DT_TASK *task) {
  dt_get_task_file_path_from_file(task);
  dt_get_task_file_name_from_file(task);
  dt_get_task_url_from_file(task);
  dt_get_task_ref_url_from_file(task);
  dt_get_task_tcid_from_file(task);
  dt_get_task_seed_file_from_file(task);
  uint8 user[DT_STORE_MAX_RECORD_LEN];
  uint32 length = sizeof user;
  dt_get_p2sp_task_user_data_from_file(task, user, &length);
  dt_release_task_bt_need_dl_file_index_array(dt_get_task_bt_need_dl_file_index_array(task));
  for (uint32 i = 0; i < 4; ++i) dt_get_task_bt_sub_file_from_file(task, i);
}

// The records one read pass yields.
uint32 _pass() {
  dt_reset_task_store();
  if (dt_create_task_file() != SUCCESS) abort();
  _read_header();
  uint32 records = 0;
  while (DT_TASK *task = dt_get_task_from_file()) {
    _read_fields(task);
    ++records;
  }
  dt_close_task_file(TRUE);
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  lumeo_fuzz::start_taskman_in_temp();
  // Paused tasks named in the running ids are corrected too.
  dt_set_task_auto_start(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t head = size < DT_STORE_ORDER_OFFSET ? size : DT_STORE_ORDER_OFFSET;
  const std::string path = lumeo_fuzz::write_temp("ecm_task_store.dat", data, head);
  // The order list between stays zero; the record area starts at its offset even when empty.
  lumeo_fuzz::write_temp_at(path, DT_STORE_RECORDS_OFFSET, data + head, size - head);
  if (_pass() != _pass()) abort();
  dt_reset_task_store();
  lumeo_fuzz::clear_temp();
  return 0;
}
