// Tasks for store tests: one description gives both a task with its strings in memory, as a create
// makes it, and the JSON the python store writer reads.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/platform_start.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/runtime/em_system_path.h"

namespace lumeo_test {

// The type decides which fields count: ECM_TASK_BT uses seed, indexes and subs, while another type
// uses url, ref and tcid. Fields of the other kind are ignored by both make_task and task_json.
struct TaskDesc {
  uint32 id = 1;
  uint32 type = 0;
  uint32 state = 0;
  // Joined by OR with the type and with the state shifted left by 4, so these bits must not
  // overlap either of them.
  uint16 flags = 0;  // extra type-word bits
  std::string path = "/dl/";
  std::string name = "file.bin";
  std::string url = "http://127.0.0.1/file.bin";
  std::string ref;
  std::string user;  // bytes
  // When set it must hold at least 20 bytes, because make_task copies 20 without looking at the
  // size.
  std::string tcid;  // 20 bytes or empty
  std::string seed;
  std::vector<uint16> indexes;
  std::vector<DT_BT_SUB_FILE> subs;
  uint64 file_size = 0;
  uint64 downloaded = 0;
  uint32 start = 0, finish = 0, failed = 0, file_num = 0, name_id = 0;
  uint8 identity[20] = {};
};

inline std::string hex_of(const std::string &bytes) {
  return to_hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

inline std::string json_text(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    char b[8];
    snprintf(b, sizeof b, "\\u%04x", c);
    out += b;
  }
  return out + "\"";
}

// The identity is written as hex of its 20 bytes, like the user data and tcid. Passing in_memory
// as false leaves DT_FLAG_IN_MEMORY out of the flags, unless the description sets it itself,
// whereas fill_record sets that bit every time.
inline std::string task_json(const TaskDesc &t, int valid = 1, bool in_memory = true) {
  std::string j = "{\"valid\": " + std::to_string(valid) + ", \"id\": " + std::to_string(t.id) +
                  ", \"type\": " + std::to_string(t.type) + ", \"state\": " + std::to_string(t.state) +
                  ", \"flags\": " + std::to_string(t.flags | (in_memory ? DT_FLAG_IN_MEMORY : 0)) +
                  ", \"path\": " + json_text(t.path) + ", \"name\": " + json_text(t.name) +
                  ", \"user\": \"" + hex_of(t.user) + "\"";
  if (t.type == ECM_TASK_BT) {
    j += ", \"seed\": " + json_text(t.seed) + ", \"indexes\": [";
    for (size_t i = 0; i < t.indexes.size(); ++i) j += (i ? "," : "") + std::to_string(t.indexes[i]);
    j += "], \"subs\": [";
    for (size_t i = 0; i < t.subs.size(); ++i) {
      const DT_BT_SUB_FILE &s = t.subs[i];
      // A sub file is a bare array, so position gives the meaning: index, state, size, downloaded,
      // failed code.
      j += std::string(i ? "," : "") + "[" + std::to_string(s._file_index) + "," + std::to_string(s._state) + "," +
           std::to_string(s._file_size) + "," + std::to_string(s._downloaded_size) + "," +
           std::to_string(s._failed_code) + "]";
    }
    j += "]";
  } else {
    j += ", \"url\": " + json_text(t.url) + ", \"ref\": " + json_text(t.ref) + ", \"tcid\": \"" + hex_of(t.tcid) + "\"";
  }
  j += ", \"file_size\": " + std::to_string(t.file_size) + ", \"downloaded\": " + std::to_string(t.downloaded) +
       ", \"start\": " + std::to_string(t.start) + ", \"finish\": " + std::to_string(t.finish) +
       ", \"failed\": " + std::to_string(t.failed) + ", \"file_num\": " + std::to_string(t.file_num) +
       ", \"name_id\": " + std::to_string(t.name_id) + ", \"identity\": \"" + to_hex(t.identity, 20) + "\"}";
  return j;
}

// Copies by size and not up to a zero byte, so binary user data survives whole. The terminator is
// extra and not part of any recorded length; an empty string still gets a one-byte block.
inline char *dup_text(const std::string &s) {
  void *p = nullptr;
  sd_malloc(uint32(s.size() + 1), &p);
  memcpy(p, s.data(), s.size());
  static_cast<char *>(p)[s.size()] = '\0';
  return static_cast<char *>(p);
}

inline void fill_record(const TaskDesc &t, ECM_TASK_RECORD *r) {
  r->_task_id = t.id;
  // Type 1 with state 2 gives 1 | 32 = 33 before the flags are added.
  r->_type_word = uint16(t.type | (t.state << 4) | t.flags | DT_FLAG_IN_MEMORY);
  // Path and name lengths are kept in 8 bits, so a description must hold each to 255 bytes or the
  // recorded length no longer matches the text.
  r->_path_len = uint8(t.path.size());
  r->_name_len = uint8(t.name.size());
  r->_user_data_len = uint32(t.user.size());
  if (!t.user.empty()) r->_type_word |= DT_FLAG_USER_DATA;
  memcpy(r->_eigenvalue, t.identity, 20);
  r->_file_size = t.file_size;
  r->_downloaded_size = t.downloaded;
  r->_start_time = t.start;
  r->_finish_time = t.finish;
  r->_failed_code = t.failed;
  r->_file_num = t.file_num;
  r->_file_name_eigenvalue = t.name_id;
}

// A task with its strings in memory, as a create leaves it.
inline DT_TASK *make_task(const TaskDesc &t) {
  // The record's lengths and flag bits must agree with the strings attached here, so each optional
  // string is given together with its length and its flag. The task takes over the copies made by
  // dup_text.
  DT_TASK *task = nullptr;
  EXPECT_EQ(0, dt_task_malloc(&task));
  if (t.type == ECM_TASK_BT) {
    DT_BT_TASK_INFO *info = nullptr;
    EXPECT_EQ(0, dt_bt_task_malloc(&info));
    fill_record(t, &info->_record);
    // A BT record reuses the two URL length fields: the first holds the number of wanted file
    // indexes, the second the length of the seed path.
    info->_record._url_len = uint16(t.indexes.size());
    info->_record._ref_url_len = uint16(t.seed.size());
    info->_file_path = dup_text(t.path);
    info->_file_name = dup_text(t.name);
    info->_seed_file_path = dup_text(t.seed);
    if (!t.user.empty()) info->_user_data = reinterpret_cast<uint8 *>(dup_text(t.user));
    // The two spare bytes keep the request above zero when there are no indexes; three indexes ask
    // for 8 bytes. The spare byte for the sub files below serves the same end.
    sd_malloc(uint32(2 * t.indexes.size() + 2), reinterpret_cast<void **>(&info->_need_dl_file_index));
    if (!t.indexes.empty()) memcpy(info->_need_dl_file_index, t.indexes.data(), 2 * t.indexes.size());
    sd_malloc(uint32(sizeof(DT_BT_SUB_FILE) * t.subs.size() + 1), reinterpret_cast<void **>(&info->_sub_files));
    if (!t.subs.empty()) memcpy(info->_sub_files, t.subs.data(), sizeof(DT_BT_SUB_FILE) * t.subs.size());
    // The record lies inside the info block, so this pointer is valid only as long as that block
    // lives.
    task->_record = &info->_record;
  } else {
    DT_P2SP_TASK_INFO *info = nullptr;
    EXPECT_EQ(0, dt_p2sp_task_malloc(&info));
    fill_record(t, &info->_record);
    info->_record._url_len = uint16(t.url.size());
    info->_record._ref_url_len = uint16(t.ref.size());
    // Only a task with a referrer gets this flag, and below only such a task gets a _ref_url.
    if (!t.ref.empty()) info->_record._type_word |= DT_FLAG_REF_URL;
    if (!t.tcid.empty()) {
      info->_record._type_word |= DT_FLAG_TCID;
      memcpy(info->_tcid, t.tcid.data(), 20);
    }
    info->_file_path = dup_text(t.path);
    info->_file_name = dup_text(t.name);
    info->_url = dup_text(t.url);
    if (!t.ref.empty()) info->_ref_url = dup_text(t.ref);
    if (!t.user.empty()) info->_user_data = reinterpret_cast<uint8 *>(dup_text(t.user));
    task->_record = &info->_record;
  }
  return task;
}

// A task that is in the id map has to be removed from it first, as load_all does, or the map would
// keep a pointer to a freed task.
inline void free_task(DT_TASK *task) { dt_uninit_task(task); }

// A task as the loader keeps it: a plain copy of the read pass's image.
inline DT_TASK *adopt_image(const DT_TASK *image) {
  DT_TASK *task = nullptr;
  EXPECT_EQ(0, dt_task_malloc(&task));
  *task = *image;
  // The copy above also took the image's record pointer. The task needs a record of its own before
  // the contents are copied, or the two would share one.
  EXPECT_EQ(0, dt_task_info_malloc(&task->_record));
  *task->_record = *image->_record;
  return task;
}

// Loads every record the read pass yields into the id map, as the loader does (a later copy of
// an id replaces the earlier, which is disabled); gives the ids in the order read.
inline std::vector<uint32> load_all() {
  // An id stored twice appears twice in the result, while the map keeps one task for it: records
  // 1, 2, 1 give 1, 2, 1 and leave the second copy of 1 in the map.
  std::vector<uint32> ids;
  while (DT_TASK *image = dt_get_task_from_file()) {
    DT_TASK *task = adopt_image(image);
    DT_TASK *earlier = dt_get_task_from_map(task->_record->_task_id);
    if (earlier != nullptr) {
      // The earlier copy is disabled in the file while its task still exists, then leaves the map,
      // and is freed last. The map has no entry for the id when the later copy is added.
      dt_disable_task_in_file(earlier);
      dt_remove_task_from_map(earlier);
      free_task(earlier);
    }
    EXPECT_EQ(0, dt_add_task_to_map(task));
    ids.push_back(task->_record->_task_id);
  }
  return ids;
}

inline std::string store_script() { return read_file(std::string(LUMEO_TEST_SUPPORT_DIR) + "/task_store.py"); }

// Runs the python store tool on JSON lines; gives what it printed.
inline std::string run_store_tool(const std::vector<std::string> &lines) {
  std::string input, out;
  for (const std::string &l : lines) input += l + "\n";
  // A failed run prints the tool's output with the failure, but the test goes on and the caller
  // still gets that output.
  EXPECT_TRUE(run_python(store_script(), input, &out)) << out;
  return out;
}

// The records must already be JSON objects, as task_json makes them. The extra text is put in as
// it stands after the records array, so it has to begin with a comma.
inline std::string write_store_json(const std::string &path, const std::vector<std::string> &records,
                                    uint32 counter = 0, const std::string &extra = "") {
  std::string j = "{\"op\": \"write\", \"path\": " + json_text(path) + ", \"counter\": " + std::to_string(counter) +
                  ", \"records\": [";
  for (size_t i = 0; i < records.size(); ++i) j += (i ? "," : "") + records[i];
  return j + "]" + extra + "}";
}

// The store, maps and caches are shared by the whole process, so they are set up and cleared
// around each test, and each test has its own folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done once per process and not undone in TearDown, hence the check.
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    // The path is set before the store is touched, so that it matches the one store() gives.
    em_set_system_path(dir_.path().c_str());
    dt_reset_task_store();
    dt_init_slabs();
    dt_init_task_map();
    dt_set_cache_limit(64);
    dt_set_task_auto_start(0);
  }
  void TearDown() override {
    // The store, lists, maps and caches are emptied before the slabs go. The system path is
    // dropped last, while the folder still exists, since dir_ is destroyed only after TearDown.
    dt_reset_task_store();
    dt_clear_order_list();
    dt_clear_eigenvalue();
    dt_clear_task_map();
    dt_clear_cache();
    dt_clear_file_path_cache();
    dt_clear_file_name_cache();
    dt_uninit_slabs();
    em_set_system_path(nullptr);
  }
  std::string store() const { return dir_.file("ecm_task_store.dat"); }
  TempDir dir_;
};

}  // namespace lumeo_test
