// One file of the Documents folder as the local list shows it: names with and without extension
// and in pinyin, size and dates, the thumbnail beside it, its own subtitle files, and its media
// information, asked of the media-information worker once and then kept in the property-list
// cache. Main thread, but for the worker's callback.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "graphics/pixels/bitmap.h"
#include "platform/sd_types.h"

typedef struct tagHOST_VIEW HOST_VIEW;
struct OXA_GMT_RESULT;

#define MEDIA_INFO_AVAILABLE_NOTIFICATION "MediaInfoAvailableNotification"
#define GET_THUMBNAIL_NOTIFICATION "GetThumbNailNotification"

enum : int32 {
  FILE_TYPE_NOT_MEDIA = 10,
  FILE_THUMBNAIL_POSITION_S = 60,
  FILE_THUMBNAIL_WIDTH = 100,
  FILE_THUMBNAIL_HEIGHT = 70,
};

// The last path component, and the text after its last "." ("" for none or a leading dot only).
std::string file_item_last_component(const std::string &path);
std::string file_item_extension(const std::string &path);
// An extension of ssa, ass, srt, smi or psb, in any case.
BOOL file_item_is_subtitle(const std::string &path);

// The view layer's image view: shows image (owned by the record) in the cell at (0, 0, 100, 70).
typedef void (*FILE_ITEM_IMAGE_SINK)(HOST_VIEW *cell, const SD_BITMAP *image);
void file_item_set_image_sink(FILE_ITEM_IMAGE_SINK sink);

// What the worker hands the main thread: "duration" always, "isAudio" only for a file without video.
typedef struct tagFILE_ITEM_THUMBNAIL_NOTE {
  int64 duration;
  BOOL has_is_audio;
  BOOL is_audio;
} FILE_ITEM_THUMBNAIL_NOTE;

class FileItemInfo : public std::enable_shared_from_this<FileItemInfo> {
 public:
  FileItemInfo() = default;
  ~FileItemInfo();
  FileItemInfo(const FileItemInfo &) = delete;
  FileItemInfo &operator=(const FileItemInfo &) = delete;

  // Shows image in the cell (through the sink) and keeps it as thumbNail; the record owns it.
  void loadImage(SD_BITMAP *image);
  void useThumbNail();
  void thunmNailCallbackSel(const FILE_ITEM_THUMBNAIL_NOTE &note);
  void setFileName(const std::string &name);
  void initFileNameOnly();
  // Beside the file: "<ext>_<name without extension>_thumbnail.bmp"; none for type 10.
  void initThumbNailFileFullPath();
  void getMediaInfo();
  // The cached media information, or a task for the worker; the task holds the record. An entry
  // taken at another size of the file is not used.
  void getThumbNail();
  // The listing's subtitle files of this file: names starting with its name without extension
  // and "." whose extension is a subtitle's.
  BOOL findSRTFile(const std::vector<std::string> &listing);
  const std::string &description() const { return fileName; }

  const std::string &getFileName() const { return fileName; }
  void setThumbNailUser(HOST_VIEW *cell);
  HOST_VIEW *thumbNailUser() const { return thumbNail_user; }
  const SD_BITMAP *thumbNail() const { return thumbNail_; }
  // Empty for none (type 10).
  const std::string &thumbNailFullPath() const { return thumbNailFullPath_; }
  const std::vector<std::string> &srtFileFullPaths() const { return srtFileFullPaths_; }
  int64 mediaDuration() const { return mediaDuration_; }

  std::string fileNameOnly_hanzi;
  std::string fileNameOnly_pinyin;
  std::string fileFullPath;
  int32 fileType = 0;
  uint64 fileSize = 0;
  int64 lastModifiedDate = 0;  // nanoseconds since 1970
  int64 createdDate = 0;       // nanoseconds since 1970
  BOOL isHaveSRTFile = FALSE;
  BOOL isAudio = FALSE;

 private:
  bool cachedInfoIsCurrent() const;
  std::string fileName;
  SD_BITMAP *thumbNail_ = nullptr;
  std::string thumbNailFullPath_;
  HOST_VIEW *thumbNail_user = nullptr;
  std::vector<std::string> srtFileFullPaths_;
  int64 mediaDuration_ = 0;
};

// The worker half: stores the media information, writes the picture, hands the rest to the main
// thread. user is the task's hold on the record.
void thumbNail_callback(void *user, OXA_GMT_RESULT *result);
// Main thread, after the worker has stopped: lets go of the records of tasks it never ran.
void file_item_drop_pending_tasks(void);
// Tasks submitted and not yet answered (main thread).
int32 file_item_pending_task_count(void);
