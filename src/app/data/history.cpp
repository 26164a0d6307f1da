// The play history over the task manager's tree store: each operation opens its file, lists the
// root's children, works on them and closes the file, freeing the list on every path.
#include "app/data/history.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <bit>

#include "app/base/app_record.h"
#include "app/data/app_tree.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_utility.h"
#include "taskman/runtime/em_utility.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/widget_text.h"

static_assert(std::endian::native == std::endian::little, "records are stored as they lie in memory");
// These sizes are the file format: AppTree::read accepts a child only at exactly sizeof the
// record, so a struct that grew would make every child stored earlier fail with -1.
static_assert(sizeof(HISTORY_VOD_RECORD) == HISTORY_VOD_RECORD_SIZE);
// A size check alone would not notice fields moving within the record; this pins where the title
// starts.
static_assert(offsetof(HISTORY_VOD_RECORD, title) == 28);
static_assert(sizeof(HISTORY_EPISODE_RECORD) == HISTORY_EPISODE_RECORD_SIZE);
static_assert(sizeof(HISTORY_LOCAL_RECORD) == HISTORY_LOCAL_RECORD_SIZE);
static_assert(sizeof(HISTORY_WIFI_RECORD) == HISTORY_WIFI_RECORD_SIZE);
static_assert(offsetof(HISTORY_WIFI_RECORD, position_s) == 1024);

namespace {

const char kRecentFile[] = "history_vod_play.dat";
const char kLocalFile[] = "history_local_play.dat";
const char kWifiFile[] = "history_wifi_play.dat";
const char kEpisodeFile[] = "history.dat";

enum : int32 { PATH_SIZE = ECM_PATH_MAX + 1 };

using Tree = AppTree;

// The name is joined to the temporary path without a separator, so that path must bring its own
// trailing slash. snprintf answers the length it wanted, so n >= PATH_SIZE means a cut path,
// refused here rather than opened as another file. out must hold PATH_SIZE bytes.
int32 _path_of(char *out, const char *name) {
  const char *tmp = get_temporary_path();
  if (tmp == nullptr) return -1;
  const int n = snprintf(out, PATH_SIZE, "%s%s", tmp, name);
  return n > 0 && n < PATH_SIZE ? int32(SUCCESS) : -1;
}

// One file per film: movie_id 42 gives "movie/42/history.dat" under the temporary path.
int32 _episode_path_of(char *out, int32 movie_id) {
  const char *tmp = get_temporary_path();
  if (tmp == nullptr) return -1;
  const int n = snprintf(out, PATH_SIZE, "%smovie/%d/%s", tmp, movie_id, kEpisodeFile);
  return n > 0 && n < PATH_SIZE ? int32(SUCCESS) : -1;
}

// The upper bound also limits how many filler children one update can append to an episode file.
bool _episode_ok(int32 episode) { return episode >= 0 && episode <= HISTORY_MAX_EPISODE; }

// Index of the first child matching, -1 when none; *status takes -1 for a child of another size.
template <class Record, class Match>
int32 _find(const Tree &tree, Record *record, Match match, int32 *status) {
  *status = SUCCESS;
  for (uint32 i = 0; i < tree.count(); ++i) {
    const int32 ret = tree.read(i, record, sizeof(Record));
    // One unreadable child ends the search, so callers must look at *status before they take -1 to
    // mean "not there".
    if (ret != SUCCESS) {
      *status = ret;
      return -1;
    }
    if (match(*record)) return static_cast<int32>(i);
  }
  return -1;
}

enum KeyedOp { KEYED_UPDATE, KEYED_GET, KEYED_REMOVE };

// One keyed record in a file of such records: an update replaces the first match or appends; a
// read copies the first match into *record (left as the caller filled it without one); a removal
// deletes it. Reads and removals of a missing file find nothing and make no file.
template <class Record, class Match>
int32 _keyed(KeyedOp op, const char *name, Record *record, Match match) {
  char path[PATH_SIZE];
  SD_CHECK(_path_of(path, name));
  if (op != KEYED_UPDATE && !ecm_tree_exist(path)) return SUCCESS;
  Tree tree;
  SD_CHECK(tree.open(path));
  // The search overwrites its buffer with each child it reads, so it gets one of its own: *record
  // still holds the data to store for an update, or the caller's defaults for a read.
  Record found{};
  int32 status = SUCCESS;
  const int32 at = _find(tree, &found, match, &status);
  // Going on after a failed read could append a second record for a key that is already stored
  // further along.
  SD_CHECK(status);
  switch (op) {
    case KEYED_UPDATE:
      return at >= 0 ? tree.write(uint32(at), record, sizeof *record) : tree.append(record, sizeof *record);
    case KEYED_GET:
      if (at >= 0) *record = found;
      return SUCCESS;
    case KEYED_REMOVE:
      return at >= 0 ? tree.remove(uint32(at)) : int32(SUCCESS);
  }
  return SUCCESS;
}

// The initialiser is positional and must follow the field order of HISTORY_EPISODE_RECORD. The
// title is left out; only the recent list stores it.
HISTORY_EPISODE_RECORD _episode_of(const HISTORY_VOD_RECORD &r) {
  return {r.movie_id, r.episode_index, r.part_index, r.position_s, r.state, r.display_level, r.flag};
}

// The recent list: the film once, at the end, at most HISTORY_RECENT_MAX films.
void _update_recent(const HISTORY_VOD_RECORD &record) {
  char path[PATH_SIZE];
  if (_path_of(path, kRecentFile) != SUCCESS) return;
  Tree tree;
  if (tree.open(path) != SUCCESS) return;
  if (tree.count() > 0) {
    HISTORY_VOD_RECORD found{};
    int32 status = SUCCESS;
    // Matched by film alone: playing episode 3 and then episode 5 of one film leaves a single
    // entry, for episode 5.
    const int32 at = _find(tree, &found, [&](const HISTORY_VOD_RECORD &r) { return r.movie_id == record.movie_id; },
                           &status);
    if (status != SUCCESS) return;
    // The id list still names the removed child and counts it, so it is read afresh before the
    // trimming below relies on it.
    if (at >= 0 && (tree.remove(static_cast<uint32>(at)) != SUCCESS || tree.list() != SUCCESS)) return;
    // Drops the oldest entries until one place is free for the append. The list is not read again
    // here, so count() stays put and drop both indexes the next oldest and counts the removals:
    // with exactly HISTORY_RECENT_MAX entries, child 0 goes and the loop stops at drop 1.
    for (uint32 drop = 0; tree.count() - drop >= HISTORY_RECENT_MAX; ++drop) {
      if (tree.remove(drop) != SUCCESS) return;
    }
  }
  // New entries go to the end, which is why history_get_recent_vod_records reads backwards.
  tree.append(&record, sizeof record);
}

}  // namespace

int32 history_create(HISTORY **out) { return app_record_make(out, "history_create", INVALID_ARGUMENT); }
int32 history_destroy(HISTORY *history) { return app_record_drop(history, "history_destroy", INVALID_ARGUMENT); }

// Nothing is set up or torn down: the calls below only test the handle for null and keep their
// state in the files.
int32 history_init(HISTORY *history) { return history == nullptr ? int32(INVALID_ARGUMENT) : int32(SUCCESS); }
int32 history_uninit(HISTORY *history) { return history == nullptr ? int32(INVALID_ARGUMENT) : int32(SUCCESS); }

// In a film's episode file child 0 repeats the episode saved last and child n + 1 belongs to
// episode n. Saving episode 3 therefore needs 5 children and writes children 4 and 0. A state of 0
// is refused because it marks the fillers of episodes not yet played.
int32 history_update_vod_record(HISTORY *history, const HISTORY_VOD_RECORD *record) {
  if (history == nullptr || record == nullptr || record->movie_id == 0 || !_episode_ok(record->episode_index) ||
      record->state == 0) {
    return INVALID_ARGUMENT;
  }
  // The title is cut at a character start to fit with its terminator.
  HISTORY_VOD_RECORD stored = *record;
  // strnlen, since the caller's title may fill its field without a terminator.
  const int32 title_length = static_cast<int32>(strnlen(record->title, HISTORY_TITLE_SIZE));
  const int32 kept = _widget_utf8_fit(record->title, title_length, HISTORY_TITLE_SIZE - 1);
  // Clears the whole tail, not just one terminator, so leftover bytes of the caller's buffer do
  // not reach the file.
  memset(stored.title + kept, 0, HISTORY_TITLE_SIZE - size_t(kept));

  char path[PATH_SIZE];
  SD_CHECK(_episode_path_of(path, stored.movie_id));
  {
    // This scope closes the episode file before the recent list is opened.
    Tree tree;
    SD_CHECK(tree.open(path));
    const uint32 wanted = static_cast<uint32>(stored.episode_index) + 2;
    for (uint32 i = tree.count(); i < wanted; ++i) {
      // Child i stands for episode i - 1. Saving episode 2 into an empty file appends fillers for
      // -1, 0, 1 and 2; children 3 and 0 are then overwritten below.
      const HISTORY_EPISODE_RECORD gap{stored.movie_id, static_cast<int32>(i) - 1, 0, 0, 0, 0, 0};
      SD_CHECK(tree.append(&gap, sizeof gap));
    }
    // append does not update the id list, so without this the writes below would index past it in
    // a file that has just grown.
    SD_CHECK(tree.list());
    const HISTORY_EPISODE_RECORD episode = _episode_of(stored);
    SD_CHECK(tree.write(wanted - 1, &episode, sizeof episode));
    SD_CHECK(tree.write(0, &episode, sizeof episode));
  }
  // The episode is saved; the recent list follows as best it can.
  _update_recent(stored);
  return SUCCESS;
}

// An episode_index of -1 asks for the episode saved last, which is child 0. A film or episode
// without a record is no error: the answer is SUCCESS with the key filled in and state 0. The
// title stays empty, as episode records carry none.
int32 history_get_vod_record(HISTORY *history, HISTORY_KEY key, HISTORY_VOD_RECORD *out) {
  if (history == nullptr || out == nullptr || key.movie_id == 0 ||
      (key.episode_index != -1 && !_episode_ok(key.episode_index))) {
    return INVALID_ARGUMENT;
  }
  memset(out, 0, sizeof *out);
  out->movie_id = key.movie_id;
  out->episode_index = key.episode_index;
  char path[PATH_SIZE];
  if (_episode_path_of(path, key.movie_id) != SUCCESS || !ecm_tree_exist(path)) return SUCCESS;
  Tree tree;
  if (tree.open(path) != SUCCESS) return SUCCESS;
  if (tree.count() == 0) return SUCCESS;
  // Episode n needs n + 2 children. For -1 that is one child, which the test above has already
  // ensured.
  const bool played = static_cast<int64>(tree.count()) >= int64(key.episode_index) + 2;
  HISTORY_EPISODE_RECORD last{};
  SD_CHECK(tree.read(0, &last, sizeof last));
  if (played) {
    HISTORY_EPISODE_RECORD got{};
    SD_CHECK(tree.read(static_cast<uint32>(key.episode_index + 1), &got, sizeof got));
    out->movie_id = got.movie_id;
    out->episode_index = got.episode_index;
    out->part_index = got.part_index;
    out->position_s = got.position_s;
    out->state = got.state;
    out->display_level = got.display_level;
  }
  // The flag comes from child 0, so it is the one saved last for the film, whichever episode was
  // asked for, even one never played.
  out->flag = last.flag;
  return SUCCESS;
}

int32 history_get_recent_vod_records(HISTORY *history, HISTORY_VOD_RECORD *array, int32 capacity, int32 *count) {
  if (history == nullptr || array == nullptr || count == nullptr || capacity < 0) return INVALID_ARGUMENT;
  // Entries past *count stay zero.
  memset(array, 0, size_t(capacity) * sizeof *array);
  *count = 0;
  char path[PATH_SIZE];
  SD_CHECK(_path_of(path, kRecentFile));
  if (!ecm_tree_exist(path)) return SUCCESS;
  Tree tree;
  SD_CHECK(tree.open(path));
  // From the last child back, so the newest film comes first. i runs one above the index because
  // an unsigned counter could not go below 0 to end the loop.
  for (uint32 i = tree.count(); i > 0 && *count < capacity; --i) {
    SD_CHECK(tree.read(i - 1, &array[*count], sizeof *array));
    ++*count;
  }
  return SUCCESS;
}

// Drops the recent list as a whole; the episode files keep their positions.
int32 history_remove_recent_vod_records(HISTORY *history) {
  if (history == nullptr) return INVALID_ARGUMENT;
  char path[PATH_SIZE];
  SD_CHECK(_path_of(path, kRecentFile));
  return ecm_destroy_tree(path);
}

int32 history_update_local_record(HISTORY *history, const HISTORY_LOCAL_RECORD *record) {
  if (history == nullptr || record == nullptr || record->movie_id == 0 || !_episode_ok(record->episode_index)) {
    return INVALID_ARGUMENT;
  }
  HISTORY_LOCAL_RECORD stored = *record;
  // Here the key is film and episode together, so each episode of a film has its own record.
  return _keyed(KEYED_UPDATE, kLocalFile, &stored, [&](const HISTORY_LOCAL_RECORD &r) {
    return r.movie_id == record->movie_id && r.episode_index == record->episode_index;
  });
}

int32 history_get_local_record(HISTORY *history, HISTORY_KEY key, HISTORY_LOCAL_RECORD *out) {
  if (history == nullptr || out == nullptr || key.movie_id == 0 || !_episode_ok(key.episode_index)) {
    return INVALID_ARGUMENT;
  }
  // The blank answer with its key is prepared first, because _keyed leaves *out alone when nothing
  // matches.
  memset(out, 0, sizeof *out);
  out->movie_id = key.movie_id;
  out->episode_index = key.episode_index;
  return _keyed(KEYED_GET, kLocalFile, out, [&](const HISTORY_LOCAL_RECORD &r) {
    return r.movie_id == key.movie_id && r.episode_index == key.episode_index;
  });
}

int32 history_remove_local_record(HISTORY *history, HISTORY_KEY key) {
  if (history == nullptr || key.movie_id == 0 || !_episode_ok(key.episode_index)) return INVALID_ARGUMENT;
  // Only gives _keyed its record type; a removal neither reads nor fills it.
  HISTORY_LOCAL_RECORD unused{};
  return _keyed(KEYED_REMOVE, kLocalFile, &unused, [&](const HISTORY_LOCAL_RECORD &r) {
    return r.movie_id == key.movie_id && r.episode_index == key.episode_index;
  });
}

namespace {

// The scan stops at the field's size, so a path without a terminator is refused and not read
// beyond its end.
bool _fits(const char *path) { return strnlen(path, HISTORY_PATH_SIZE) < HISTORY_PATH_SIZE; }

// Whole strings; `path` ends inside the field, so the stored one must end at the same place.
bool _same_path(const HISTORY_WIFI_RECORD &r, const char *path) { return strncmp(r.path, path, HISTORY_PATH_SIZE) == 0; }

}  // namespace

int32 history_update_wifi_movie_record(HISTORY *history, const HISTORY_WIFI_RECORD *record) {
  if (history == nullptr || record == nullptr || !_fits(record->path)) return INVALID_ARGUMENT;
  HISTORY_WIFI_RECORD stored = *record;
  const size_t length = strlen(stored.path);
  // Bytes after the terminator are cleared, so the stored field depends on the path alone.
  memset(stored.path + length, 0, HISTORY_PATH_SIZE - length);
  return _keyed(KEYED_UPDATE, kWifiFile, &stored,
                       [&](const HISTORY_WIFI_RECORD &r) { return _same_path(r, stored.path); });
}

int32 history_get_wifi_movie_record(HISTORY *history, const char *path, HISTORY_WIFI_RECORD *out) {
  if (history == nullptr || path == nullptr || out == nullptr) return INVALID_ARGUMENT;
  memset(out, 0, sizeof *out);
  // A path too long for the field is cut here, and still terminated; the caller gets it back with
  // an otherwise zero record.
  snprintf(out->path, sizeof out->path, "%s", path);
  if (!_fits(path)) return SUCCESS;  // never stored
  return _keyed(KEYED_GET, kWifiFile, out, [&](const HISTORY_WIFI_RECORD &r) { return _same_path(r, path); });
}

int32 history_remove_wifi_movie_record(HISTORY *history, const char *path) {
  if (history == nullptr || path == nullptr) return INVALID_ARGUMENT;
  // An update refuses such a path, so there is nothing to remove and the call succeeds, as it does
  // for any unknown path.
  if (!_fits(path)) return SUCCESS;
  HISTORY_WIFI_RECORD unused{};
  return _keyed(KEYED_REMOVE, kWifiFile, &unused, [&](const HISTORY_WIFI_RECORD &r) { return _same_path(r, path); });
}
