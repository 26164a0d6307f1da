// The file interface over POSIX descriptors. System calls that tests may need to fail go through
// the replacement table (custom_fun.h); every descriptor is opened close-on-exec.
#include "platform/files/sd_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/custom_fun.h"
#include "platform/sd_errcode.h"

namespace {

bool _is_separator(char c) { return c == '/' || c == '\\'; }

// A flush that the descriptor cannot do (a pipe, /dev/null) is not a failure; any other is.
int32 _fsync(int32 fd) {
  if (custom_fsync(fd) == 0 || errno == EINVAL) return SUCCESS;
  return errno;
}

int32 _fdatasync(int32 fd) {
  if (custom_fdatasync(fd) == 0 || errno == EINVAL) return SUCCESS;
  return errno;
}

enum Flush { NO_FLUSH, FULL_FLUSH, WRITE_BACK };

// Write-back starts a whole window at a time: a start for every written piece was a disk request
// of its own (on a virtual disk an exit to the host each), which cost a download more processor
// time than its copies. A write that reaches the end of one or more windows starts them, from the
// start of the window it began in; bytes of a window not yet reached wait for the claimer's sync or
// the kernel's own write-back. A descriptor that cannot (a pipe) or a kernel without the call loses
// nothing, as a later sync still covers the span.
int32 _start_reached_windows(int32 fd, uint64 offset, uint32 size) {
  const uint64 from = offset / SD_WRITE_BACK_WINDOW * SD_WRITE_BACK_WINDOW;
  const uint64 to = (offset + size) / SD_WRITE_BACK_WINDOW * SD_WRITE_BACK_WINDOW;
  if (to <= from || custom_write_back(fd, off_t(from), off_t(to - from)) == 0) return SUCCESS;
  return errno == EINVAL || errno == ESPIPE || errno == ENOSYS ? int32(SUCCESS) : int32(errno);
}

// One read or write, retried while interrupted; a write is flushed afterwards, also when it
// failed.
template <class Call>
int32 _transfer(int32 fd, const void *buffer, uint32 size, uint32 *count, Flush flush, Call call,
                uint64 offset = 0) {
  if (size != 0 && (buffer == nullptr || count == nullptr)) return INVALID_ARGUMENT;
  if (count != nullptr) *count = 0;
  ssize_t n;
  do {
    n = call();
  } while (n < 0 && errno == EINTR);
  int32 err = n < 0 ? errno : SUCCESS;
  int32 sync_ret = SUCCESS;
  if (flush == FULL_FLUSH) sync_ret = _fsync(fd);
  if (flush == WRITE_BACK && n > 0) sync_ret = _start_reached_windows(fd, offset, uint32(n));
  if (err != SUCCESS) return err;
  if (count != nullptr) *count = uint32(n);
  return sync_ret;
}

int32 _write_flushed(int32 fd, const void *data, uint32 size) {
  int32 ret = sd_write_all(fd, data, size);
  int32 sync_ret = _fsync(fd);
  return ret != SUCCESS ? ret : sync_ret;
}

int32 _conv_path(const char *path, char (&out)[SD_MAX_PATH], BOOL dir, uint32 *length = nullptr) {
  return dir ? sd_format_conv_dirpath(path, out, SD_MAX_PATH, length)
             : sd_format_conv_filepath(path, out, SD_MAX_PATH, length);
}

BOOL _is_dir(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int32 _mkdir_one(const char *path) {
  if (mkdir(path, 0777) == 0) return SUCCESS;
  if (errno == EEXIST) return _is_dir(path) ? SUCCESS : EEXIST;
  return errno;
}

// Creates p (len characters), its missing parents first. The parents are reached by cutting the
// one buffer in place, so a deep path costs no stack buffer per level.
int32 _mkdir_path(char *p, size_t len) {
  char *slash = static_cast<char *>(memrchr(p, '/', len));
  if (slash == nullptr) return PATH_WITHOUT_SLASH;
  int32 ret = _mkdir_one(p);
  if (ret != ENOENT) return ret;
  *slash = '\0';
  ret = _mkdir_path(p, size_t(slash - p));
  *slash = '/';
  if (ret != SUCCESS) return ret;
  return _mkdir_one(p);
}

// Deletes p (len characters) and everything below it, looking with lstat so that a symbolic link
// is removed as a link and never entered.
int32 _delete_tree(char *p, size_t len) {
  struct stat st;
  if (lstat(p, &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return unlink(p) == 0 ? SUCCESS : errno;
  DIR *dir = opendir(p);
  if (dir == nullptr) return -1;
  int32 ret = SUCCESS;
  while (struct dirent *entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    size_t name_len = strlen(entry->d_name);
    if (len + 1 + name_len >= size_t(SD_MAX_PATH)) {
      ret = ENAMETOOLONG;
      continue;
    }
    p[len] = '/';
    memcpy(p + len + 1, entry->d_name, name_len + 1);
    int32 entry_ret = _delete_tree(p, len + 1 + name_len);
    p[len] = '\0';
    if (entry_ret != SUCCESS) ret = entry_ret;
  }
  closedir(dir);
  if (rmdir(p) != 0 && ret == SUCCESS) ret = errno;
  return ret;
}

}  // namespace

int32 sd_open_ex(const char *path, int32 flags, int32 *fd) {
  if (fd == nullptr) return INVALID_ARGUMENT;
  char normal[SD_MAX_PATH];
  int32 ret = _conv_path(path, normal, FALSE);
  if (ret != SUCCESS) return ret;
  int32 access = flags & 0xFF;
  int oflags = access == O_FS_RDONLY ? O_RDONLY : access == O_FS_WRONLY ? O_WRONLY : O_RDWR;
  if (flags & O_FS_CREATE) oflags |= O_CREAT;
  int handle = custom_open(normal, oflags | O_CLOEXEC, 0644);
  if (handle < 0) return errno;
  *fd = handle;
  return SUCCESS;
}

int32 sd_close_ex(int32 fd) {
  close(fd);
  return SUCCESS;
}

int32 sd_read(int32 fd, void *buffer, uint32 size, uint32 *count) {
  return _transfer(fd, buffer, size, count, NO_FLUSH, [&] { return custom_read(fd, buffer, size); });
}

int32 sd_write(int32 fd, const void *data, uint32 size, uint32 *count) {
  return _transfer(fd, data, size, count, FULL_FLUSH, [&] { return custom_write(fd, data, size); });
}

int32 sd_pread(int32 fd, void *buffer, uint32 size, uint64 offset, uint32 *count) {
  return _transfer(fd, buffer, size, count, NO_FLUSH,
                   [&] { return custom_pread(fd, buffer, size, off_t(offset)); });
}

int32 sd_pwrite(int32 fd, const void *data, uint32 size, uint64 offset, uint32 *count) {
  return _transfer(fd, data, size, count, FULL_FLUSH,
                   [&] { return custom_pwrite(fd, data, size, off_t(offset)); });
}

int32 sd_pwrite_write_back(int32 fd, const void *data, uint32 size, uint64 offset, uint32 *count) {
  return _transfer(
      fd, data, size, count, WRITE_BACK, [&] { return custom_pwrite(fd, data, size, off_t(offset)); }, offset);
}

int32 sd_pwrite_unsynced(int32 fd, const void *data, uint32 size, uint64 offset, uint32 *count) {
  return _transfer(fd, data, size, count, NO_FLUSH, [&] { return custom_pwrite(fd, data, size, off_t(offset)); });
}

int32 sd_fdatasync(int32 fd) { return _fdatasync(fd); }

int32 sd_setfilepos(int32 fd, uint64 position) {
  return lseek(fd, off_t(position), SEEK_SET) < 0 ? errno : SUCCESS;
}

int32 sd_filesize(int32 fd, uint64 *size) {
  if (size == nullptr) return INVALID_ARGUMENT;
  *size = 0;
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  *size = uint64(st.st_size);
  return SUCCESS;
}

// Each step reserves its span with fallocate: a zero byte written at the new end would only make
// a sparse file, and the reserve-open exists to hold the disk before the download fills it. The
// steps are not synced one by one: nothing claims a reserved span until its data is synced, and
// that sync carries the size along.
int32 sd_enlarge_file(int32 fd, uint64 target, uint64 *size) {
  if (size == nullptr) return INVALID_ARGUMENT;
  uint64 current = *size;
  uint64 next = std::min<uint64>(current + SD_ENLARGE_STEP, target);
  if (next > current) {
    int32 ret = custom_fallocate(fd, off_t(current), off_t(next - current));
    if (ret != SUCCESS) return ret;
  }
  *size = next;
  return SUCCESS;
}

int32 sd_write_all(int32 fd, const void *data, uint32 size) {
  if (size != 0 && data == nullptr) return INVALID_ARGUMENT;
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = custom_write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    size -= uint32(n);
  }
  return SUCCESS;
}

int32 sd_fsync(int32 fd) { return _fsync(fd); }

int32 sd_truncate_file(int32 fd, uint64 size) {
  if (ftruncate(fd, off_t(size)) != 0) return errno;
  return _fsync(fd);
}

int32 sd_format_filepath(const char *path, char *out, uint32 size, uint32 *length) {
  if (path == nullptr || path[0] == '\0' || out == nullptr) return INVALID_ARGUMENT;
  size_t in_len = strnlen(path, SD_MAX_PATH);
  if (in_len >= size_t(SD_MAX_PATH)) return INVALID_ARGUMENT;
  uint32 n = 0;
  for (size_t i = 0; i < in_len; ++i) {
    if (_is_separator(path[i]) && i > 0 && _is_separator(path[i - 1])) continue;
    ++n;
  }
  if (n + 1 > size) return BUFFER_TOO_SHORT;
  uint32 w = 0;
  for (size_t i = 0; i < in_len; ++i) {
    if (!_is_separator(path[i])) {
      out[w++] = path[i];
    } else if (i == 0 || !_is_separator(path[i - 1])) {
      out[w++] = '/';
    }
  }
  out[w] = '\0';
  if (length != nullptr) *length = w;
  return SUCCESS;
}

int32 sd_format_dirpath(const char *path, char *out, uint32 size, uint32 *length) {
  uint32 n = 0;
  int32 ret = sd_format_filepath(path, out, size, &n);
  if (ret != SUCCESS) return ret;
  if (n == 0) return DIR_PATH_INVALID;
  if (out[n - 1] != '/') {
    if (n + 2 > size) return DIR_PATH_INVALID;
    out[n++] = '/';
    out[n] = '\0';
  }
  if (length != nullptr) *length = n;
  return SUCCESS;
}

static int32 _format_conv(const char *path, char *out, uint32 size, uint32 *length, BOOL dir) {
  if (out == nullptr) return INVALID_ARGUMENT;
  char scratch[SD_MAX_PATH];
  uint32 n = 0;
  int32 ret = dir ? sd_format_dirpath(path, scratch, SD_MAX_PATH, &n)
                  : sd_format_filepath(path, scratch, SD_MAX_PATH, &n);
  if (ret != SUCCESS) return ret;
  if (n + 1 > size) return INVALID_MEMORY;
  memcpy(out, scratch, n + 1);
  if (length != nullptr) *length = n;
  return SUCCESS;
}

int32 sd_format_conv_filepath(const char *path, char *out, uint32 size, uint32 *length) {
  return _format_conv(path, out, size, length, FALSE);
}

int32 sd_format_conv_dirpath(const char *path, char *out, uint32 size, uint32 *length) {
  return _format_conv(path, out, size, length, TRUE);
}

BOOL sd_file_exist_ex(const char *path, BOOL directory_only) {
  char normal[SD_MAX_PATH];
  if (_conv_path(path, normal, FALSE) != SUCCESS) return FALSE;
  struct stat st;
  if (lstat(normal, &st) != 0) return FALSE;
  return directory_only ? BOOL(S_ISDIR(st.st_mode)) : TRUE;
}

BOOL sd_file_exist(const char *path) { return sd_file_exist_ex(path, FALSE); }

BOOL sd_dir_exist(const char *path) { return sd_file_exist_ex(path, TRUE); }

// RENAME_NOREPLACE makes "the target exists" and the rename one step, so no file that appears in
// between is overwritten.
int32 sd_rename_file(const char *from, const char *to) {
  char src[SD_MAX_PATH], dst[SD_MAX_PATH];
  int32 ret = _conv_path(from, src, FALSE);
  if (ret == SUCCESS) ret = _conv_path(to, dst, FALSE);
  if (ret != SUCCESS) return ret;
  if (custom_renameat2(AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE) == 0) return SUCCESS;
  if (errno == EEXIST) return -1;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: check first, then rename.
  struct stat st;
  if (lstat(dst, &st) == 0) return -1;
  return rename(src, dst) == 0 ? SUCCESS : errno;
}

int32 sd_delete_file(const char *path) {
  char normal[SD_MAX_PATH];
  int32 ret = _conv_path(path, normal, FALSE);
  if (ret != SUCCESS) return ret;
  return unlink(normal) == 0 ? SUCCESS : errno;
}

// The target is truncated and takes the source's mode: stores copy over an older backup, whose
// longer tail must not survive. One file under two names is refused before anything is cut. A
// copy that is replaced over another file next leaves its sync to the replacement.
static int32 _copy_file(const char *from, const char *to, bool sync) {
  char src[SD_MAX_PATH], dst[SD_MAX_PATH];
  if (_conv_path(from, src, FALSE) != SUCCESS || _conv_path(to, dst, FALSE) != SUCCESS) return -1;
  if (strcmp(src, dst) == 0) return -1;
  int src_fd = custom_open(src, O_RDONLY | O_CLOEXEC, 0);
  if (src_fd < 0) return -1;
  struct stat src_st, dst_st;
  int dst_fd = -1;
  int32 ret = -1;
  if (fstat(src_fd, &src_st) != 0) goto done;
  dst_fd = custom_open(dst, O_WRONLY | O_CREAT | O_CLOEXEC, src_st.st_mode & 07777);
  if (dst_fd < 0) goto done;
  if (fstat(dst_fd, &dst_st) != 0) goto done;
  if (dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino) goto done;
  if (fchmod(dst_fd, src_st.st_mode & 07777) != 0 || ftruncate(dst_fd, 0) != 0) goto done;
  for (;;) {
    char block[SD_COPY_BLOCK];
    ssize_t n = custom_read(src_fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) goto done;
    if (n == 0) break;
    if (sd_write_all(dst_fd, block, uint32(n)) != SUCCESS) goto done;
  }
  if (!sync || _fsync(dst_fd) == SUCCESS) ret = SUCCESS;
done:
  if (dst_fd >= 0) close(dst_fd);
  close(src_fd);
  return ret;
}

int32 sd_copy_file(const char *from, const char *to) { return _copy_file(from, to, true); }

int32 sd_replace_file(const char *tmp, const char *target) {
  char src[SD_MAX_PATH], dst[SD_MAX_PATH];
  uint32 dst_len = 0;
  int32 ret = _conv_path(tmp, src, FALSE);
  if (ret == SUCCESS) ret = _conv_path(target, dst, FALSE, &dst_len);
  if (ret != SUCCESS) return ret;
  int fd = custom_open(src, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  ret = _fsync(fd);
  close(fd);
  if (ret != SUCCESS) return ret;
  if (custom_renameat2(AT_FDCWD, src, AT_FDCWD, dst, 0) != 0) return errno;
  // The rename itself lives in the folder: until the folder reaches the disk a crash may undo it.
  char folder[SD_MAX_PATH];
  const char *slash = strrchr(dst, '/');
  if (slash == nullptr) {
    strcpy(folder, ".");
  } else if (slash == dst) {
    strcpy(folder, "/");
  } else {
    memcpy(folder, dst, size_t(slash - dst));
    folder[slash - dst] = '\0';
  }
  int dir_fd = custom_open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd < 0) return errno;
  ret = custom_dir_fsync(dir_fd) == 0 || errno == EINVAL ? SUCCESS : errno;
  close(dir_fd);
  return ret;
}

int32 sd_copy_file_replace(const char *src, const char *dst) {
  if (src == nullptr || dst == nullptr) return INVALID_ARGUMENT;
  char tmp[SD_MAX_PATH];
  int n = snprintf(tmp, sizeof tmp, "%s.tmp", dst);
  if (n < 0 || n >= int(sizeof tmp)) return ENAMETOOLONG;
  int32 ret = _copy_file(src, tmp, false);
  if (ret == SUCCESS) ret = sd_replace_file(tmp, dst);
  if (ret != SUCCESS) sd_delete_file(tmp);
  return ret;
}

int32 sd_mkdir(const char *path) {
  char normal[SD_MAX_PATH];
  uint32 len = 0;
  int32 ret = _conv_path(path, normal, TRUE, &len);
  if (ret != SUCCESS) return ret;
  ret = _mkdir_one(normal);
  if (ret != ENOENT) return ret;
  return _mkdir_path(normal, len);
}

int32 sd_ensure_path_exist(const char *path) {
  char normal[SD_MAX_PATH];
  uint32 len = 0;
  int32 ret = _conv_path(path, normal, TRUE, &len);
  if (ret != SUCCESS) return ret;
  if (sd_file_exist(normal)) return SUCCESS;
  return _mkdir_path(normal, len);
}

int32 sd_delete_dir(const char *path) {
  char normal[SD_MAX_PATH];
  uint32 len = 0;
  if (_conv_path(path, normal, FALSE, &len) != SUCCESS) return -1;
  // "link/" would make lstat follow the link.
  while (len > 1 && normal[len - 1] == '/') normal[--len] = '\0';
  struct stat st;
  if (lstat(normal, &st) != 0) return -1;
  return _delete_tree(normal, len);
}

int32 sd_get_sub_files(const char *dir, FILE_ATTRIB *records, uint32 capacity, uint32 *count) {
  if (count == nullptr) return INVALID_ARGUMENT;
  *count = 0;
  char normal[SD_MAX_PATH];
  uint32 len = 0;
  int32 ret = _conv_path(dir, normal, TRUE, &len);
  if (ret != SUCCESS) return ret;
  DIR *d = opendir(normal);
  if (d == nullptr) return -1;
  BOOL count_only = records == nullptr || capacity == 0;
  if (!count_only) memset(records, 0, size_t(capacity) * sizeof(FILE_ATTRIB));
  uint32 n = 0;
  ret = SUCCESS;
  while (struct dirent *entry = readdir(d)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (count_only) {
      ++n;
      continue;
    }
    if (n >= capacity) {
      ret = BUFFER_TOO_SHORT;
      break;
    }
    FILE_ATTRIB *record = &records[n++];
    size_t name_len = strnlen(entry->d_name, sizeof record->_name - 1);
    memcpy(record->_name, entry->d_name, name_len);
    if (len + name_len < size_t(SD_MAX_PATH)) {
      memcpy(normal + len, entry->d_name, name_len + 1);
      record->_is_dir = _is_dir(normal) ? 1 : 0;
      normal[len] = '\0';
    }
  }
  closedir(d);
  *count = n;
  return ret;
}

// In 64 bits and saturated: a disk of 4 TiB or more must read as "very much", never wrap into a
// few MB that would refuse every download.
int32 sd_get_free_disk(const char *path, uint32 *kb) {
  if (kb == nullptr) return INVALID_ARGUMENT;
  *kb = 0;
  char normal[SD_MAX_PATH];
  int32 ret = _conv_path(path, normal, FALSE);
  if (ret != SUCCESS) return ret;
  struct statvfs st;
  if (custom_statvfs(normal, &st) != 0) return errno;
  unsigned __int128 free_kb = (unsigned __int128)st.f_bavail * st.f_frsize / 1024;
  *kb = free_kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32(free_kb);
  return SUCCESS;
}

int32 sd_check_enough_free_disk(const char *path, uint32 need_kb) {
  uint32 free_kb = 0;
  int32 ret = sd_get_free_disk(path, &free_kb);
  if (ret != SUCCESS) return ret;
  if (uint64(free_kb) < uint64(need_kb) + SD_FREE_DISK_MARGIN_KB) return INSUFFICIENT_DISK_SPACE;
  return SUCCESS;
}

int32 sd_test_path_writable(const char *folder) {
  if (folder == nullptr || folder[0] == '\0') return -1;
  static const char probe[] = "ecm_test_0";
  size_t folder_len = strnlen(folder, SD_MAX_PATH);
  if (folder_len + sizeof probe > size_t(SD_MAX_PATH)) return INVALID_ARGUMENT;
  char path[SD_MAX_PATH];
  memcpy(path, folder, folder_len);
  memcpy(path + folder_len, probe, sizeof probe);
  int32 fd = -1;
  int32 ret = sd_open_ex(path, O_FS_CREATE, &fd);
  if (ret != SUCCESS) return ret;
  sd_close_ex(fd);
  sd_delete_file(path);
  return SUCCESS;
}

// "." and ".." are refused too: a name that passes is joined to a folder and must name a file in
// it, not the folder itself or its parent.
BOOL sd_is_file_name_valid(const char *name) {
  if (name == nullptr || name[0] == '\0') return FALSE;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return FALSE;
  return strpbrk(name, "<>/\\|:\"*?\t\r\n") == nullptr ? TRUE : FALSE;
}

// Appends to the buffer when the data fits; otherwise the buffered bytes go out first, and data
// larger than the whole buffer goes out directly, leaving the buffer empty.
int32 sd_write_save_to_buffer(int32 fd, char *buffer, uint32 buffer_size, uint32 *buffered,
                              const char *data, uint32 length) {
  if (buffered == nullptr || (length != 0 && data == nullptr) || buffer == nullptr) {
    return INVALID_ARGUMENT;
  }
  if (uint64(*buffered) + length <= buffer_size) {
    memcpy(buffer + *buffered, data, length);
    *buffered += length;
    return SUCCESS;
  }
  if (*buffered > 0) {
    int32 ret = _write_flushed(fd, buffer, *buffered);
    if (ret != SUCCESS) return ret;
    *buffered = 0;
  }
  if (length > buffer_size) return _write_flushed(fd, data, length);
  memcpy(buffer, data, length);
  *buffered = length;
  return SUCCESS;
}

int32 sd_fopen(const char *path, const char *mode, FILE **file) {
  if (mode == nullptr || file == nullptr) return INVALID_ARGUMENT;
  *file = nullptr;
  char normal[SD_MAX_PATH];
  int32 ret = _conv_path(path, normal, FALSE);
  if (ret != SUCCESS) return ret;
  char cloexec_mode[16];
  size_t mode_len = strnlen(mode, sizeof cloexec_mode - 2);
  memcpy(cloexec_mode, mode, mode_len);
  cloexec_mode[mode_len] = 'e';
  cloexec_mode[mode_len + 1] = '\0';
  FILE *f = fopen(normal, cloexec_mode);
  if (f == nullptr) return errno;
  *file = f;
  return SUCCESS;
}

int32 sd_fclose(FILE *file) {
  if (file == nullptr) return INVALID_ARGUMENT;
  return fclose(file) == 0 ? SUCCESS : errno;
}

int32 sd_fputs(const char *text, FILE *file) {
  if (text == nullptr || file == nullptr) return INVALID_ARGUMENT;
  if (fputs(text, file) >= 0) return SUCCESS;
  return errno != 0 ? errno : EIO;
}

int32 sd_fgets(char *buffer, int32 size, FILE *file) {
  if (buffer == nullptr || file == nullptr || size <= 0) return -1;
  return fgets(buffer, size, file) != nullptr ? SUCCESS : -1;
}
