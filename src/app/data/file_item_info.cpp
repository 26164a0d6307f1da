// The local media file record and its round trip through the media-information worker. A task
// holds its record through a hold that always ends on the main thread, so the record (and the cell
// it retains) is never freed on the worker; holds of tasks the worker dropped unrun end when the
// worker stops.
#include "app/data/file_item_info.h"

#include <strings.h>

#include <mutex>
#include <set>
#include <string_view>

#include "app/data/pinyin.h"
#include "app/data/user_property_list.h"
#include "graphics/pixels/image_loader.h"
#include "host/core/host_loop.h"
#include "host/core/host_notify.h"
#include "host/ui/views/host_view.h"
#include "platform/files/sd_file.h"
#include "platform/sd_errcode.h"
#include "player/control/oxa_get_mediainfo_thumbnail.h"
#include "player/control/vrn_core.h"

namespace {

FILE_ITEM_IMAGE_SINK g_image_sink = nullptr;

struct _TaskHold {
  std::shared_ptr<FileItemInfo> item;
  std::string thumbnail_path;  // copied: the worker reads nothing of the record
  FILE_ITEM_THUMBNAIL_NOTE note{};
};

std::mutex g_pending_lock;
std::set<_TaskHold *> g_pending;

// The worker takes a hold out of the pending set before using it; false when it is gone already.
bool _claim(_TaskHold *hold) {
  std::lock_guard<std::mutex> lock(g_pending_lock);
  return g_pending.erase(hold) == 1;
}

void _end_hold(void *arg) { delete static_cast<_TaskHold *>(arg); }

void _main_half(void *arg) {
  _TaskHold *hold = static_cast<_TaskHold *>(arg);
  hold->item->thunmNailCallbackSel(hold->note);
  delete hold;
}

// The record ends on the main thread; without a loop to post to it ends here.
void _post_to_main(void (*fn)(void *), _TaskHold *hold) {
  if (host_post_closure(fn, hold) != SUCCESS) fn(hold);
}

const char *const kSubtitleExtensions[] = {"ssa", "ass", "srt", "smi", "psb"};

}  // namespace

std::string file_item_last_component(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string file_item_extension(const std::string &path) {
  const std::string name = file_item_last_component(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
}

BOOL file_item_is_subtitle(const std::string &path) {
  const std::string ext = file_item_extension(path);
  for (const char *s : kSubtitleExtensions) {
    if (strcasecmp(ext.c_str(), s) == 0) return TRUE;
  }
  return FALSE;
}

void file_item_set_image_sink(FILE_ITEM_IMAGE_SINK sink) { g_image_sink = sink; }

FileItemInfo::~FileItemInfo() {
  if (thumbNail_ != nullptr) destroy_bitmap(thumbNail_);
  setThumbNailUser(nullptr);
}

void FileItemInfo::loadImage(SD_BITMAP *image) {
  if (image == nullptr) return;
  if (thumbNail_ != nullptr) destroy_bitmap(thumbNail_);
  thumbNail_ = image;
  if (g_image_sink != nullptr && thumbNail_user != nullptr) g_image_sink(thumbNail_user, thumbNail_);
}

void FileItemInfo::useThumbNail() {
  if (thumbNailFullPath_.empty()) return;
  loadImage(load_bitmap(thumbNailFullPath_.c_str()));
}

void FileItemInfo::thunmNailCallbackSel(const FILE_ITEM_THUMBNAIL_NOTE &note) {
  mediaDuration_ = note.duration;
  if (note.has_is_audio && note.is_audio) isAudio = TRUE;
  host_nc_post(MEDIA_INFO_AVAILABLE_NOTIFICATION, this, thumbNail_user);
  useThumbNail();
}

void FileItemInfo::setFileName(const std::string &name) {
  fileName = name;
  initFileNameOnly();
}

void FileItemInfo::initFileNameOnly() {
  std::string suffix(1, '.');
  suffix += file_item_extension(fileName);
  std::string only;
  for (size_t i = 0; i < fileName.size();) {
    if (fileName.compare(i, suffix.size(), suffix) == 0) {
      i += suffix.size();
    } else {
      only.push_back(fileName[i++]);
    }
  }
  fileNameOnly_hanzi = only;
  fileNameOnly_pinyin.clear();
  ChineseToPinyin::pinyinFromChiniseString(only.c_str(), &fileNameOnly_pinyin);
}

void FileItemInfo::initThumbNailFileFullPath() {
  thumbNailFullPath_.clear();
  if (fileType == FILE_TYPE_NOT_MEDIA) return;
  const size_t slash = fileFullPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : fileFullPath.substr(0, slash + 1);
  thumbNailFullPath_ = folder + file_item_extension(fileName) + "_" + fileNameOnly_hanzi + "_thumbnail.bmp";
}

void FileItemInfo::getMediaInfo() {
  mediaDuration_ = UserPropertyList::getMediaInfoDuration(fileFullPath.c_str());
  isAudio = UserPropertyList::getMediaInfoIsAudioFile(fileFullPath.c_str());
}

// An entry made while the file was smaller (a copy still coming in) or before it was replaced
// describes another file: its duration and picture are asked for again.
bool FileItemInfo::cachedInfoIsCurrent() const {
  HOST_PLIST_VALUE entry;
  if (!UserPropertyList::getFullMediaInfo(fileFullPath.c_str(), &entry)) return false;
  const auto size = entry.entries.find("file_size");
  return size == entry.entries.end() || size->second.kind != HOST_PLIST_INTEGER || size->second.integer <= 0 ||
         uint64(size->second.integer) == fileSize;
}

void FileItemInfo::getThumbNail() {
  if (fileType == FILE_TYPE_NOT_MEDIA) return;
  if (cachedInfoIsCurrent()) {
    if (sd_file_exist(thumbNailFullPath_.c_str())) useThumbNail();
    getMediaInfo();
    return;
  }
  _TaskHold *hold = new _TaskHold{shared_from_this(), thumbNailFullPath_, {}};
  {
    std::lock_guard<std::mutex> lock(g_pending_lock);
    g_pending.insert(hold);
  }
  OXA_GMT_TASK task{};
  task.path = const_cast<char *>(fileFullPath.c_str());
  task.position = FILE_THUMBNAIL_POSITION_S;
  task.width = FILE_THUMBNAIL_WIDTH;
  task.height = FILE_THUMBNAIL_HEIGHT;
  task.callback = thumbNail_callback;
  task.user = hold;
  if (vrn_gmt_add_task(&task) != OXA_GMT_OK && _claim(hold)) delete hold;
}

BOOL FileItemInfo::findSRTFile(const std::vector<std::string> &listing) {
  srtFileFullPaths_.clear();
  isHaveSRTFile = FALSE;
  if (fileType == FILE_TYPE_NOT_MEDIA) return FALSE;
  const std::string stem = fileNameOnly_hanzi + ".";
  for (const std::string &path : listing) {
    // The name test first: it rules out nearly every entry without making a string.
    std::string_view name(path);
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.compare(0, stem.size(), stem) != 0) continue;
    if (path != fileFullPath && file_item_is_subtitle(path)) srtFileFullPaths_.push_back(path);
  }
  isHaveSRTFile = srtFileFullPaths_.empty() ? FALSE : TRUE;
  return isHaveSRTFile;
}

void FileItemInfo::setThumbNailUser(HOST_VIEW *cell) {
  if (cell == thumbNail_user) return;
  if (cell != nullptr) host_view_retain(cell);
  if (thumbNail_user != nullptr) host_view_release(thumbNail_user);
  thumbNail_user = cell;
}

void thumbNail_callback(void *user, OXA_GMT_RESULT *result) {
  _TaskHold *hold = static_cast<_TaskHold *>(user);
  if (hold == nullptr || !_claim(hold)) return;
  const tagExtractInfo *info = result != nullptr ? result->media_info : nullptr;
  if (info == nullptr || info->file_info == nullptr) return _post_to_main(_end_hold, hold);
  save_media_file_info(info->file_info->file_name, info);
  if (!(result->flags & OXA_GMT_FLAG_PICTURE) && info->video_count == 0) {
    hold->note.has_is_audio = TRUE;
    hold->note.is_audio = TRUE;
  }
  if (result->flags & OXA_GMT_FLAG_PICTURE) vrn_gmt_save_picture(result->picture, hold->thumbnail_path.c_str());
  hold->note.duration = info->file_info->duration;
  _post_to_main(_main_half, hold);
}

void file_item_drop_pending_tasks(void) {
  std::set<_TaskHold *> left;
  {
    std::lock_guard<std::mutex> lock(g_pending_lock);
    left.swap(g_pending);
  }
  for (_TaskHold *hold : left) delete hold;
}

int32 file_item_pending_task_count(void) {
  std::lock_guard<std::mutex> lock(g_pending_lock);
  return int32(g_pending.size());
}
