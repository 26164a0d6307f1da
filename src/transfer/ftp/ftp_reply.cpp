// Replies are read line by line; a line ends at CR LF, a lone CR or a lone LF, so servers that
// end lines with CR only are read too. Lines that are not replies (continuation lines of a
// multi-line reply) are passed over and stay in the reply's block.
#include "transfer/ftp/ftp_reply.h"

#include <cstdio>
#include <cstring>

#include "platform/sd_errcode.h"

namespace {

// Turns the bytes of an FTP control connection into replies to act on, and commands into bytes to
// send. ftp_reply_scan cuts the buffer into lines with _next_line, lets _reply_code tell which of
// them end a reply, and returns offsets; the ftp_reply_parse_ functions then read sizes, ports and
// directories out of such text. ftp_command_write goes the other way and refuses an argument that
// would split its line. Nothing is kept between calls, so an incomplete reply is scanned again
// from the start of the buffer once more bytes are there.
struct Line {
  uint32 start;
  uint32 len;
  uint32 next;  // just past the terminator
};

// False when the line has no terminator yet.
bool _next_line(const char *buffer, uint32 len, uint32 pos, Line *line) {
  for (uint32 i = pos; i < len; ++i) {
    if (buffer[i] == '\r' || buffer[i] == '\n') {
      line->start = pos;
      line->len = i - pos;
      // A CR that is the last byte held ends its line at once. Should its LF arrive later, that LF
      // makes an empty line, which _reply_code passes over as shorter than three characters.
      line->next = (buffer[i] == '\r' && i + 1 < len && buffer[i + 1] == '\n') ? i + 2 : i + 1;
      return true;
    }
  }
  return false;
}

bool _digit(char c) { return c >= '0' && c <= '9'; }

// The code of a reply line, or -1 for a continuation line.
int32 _reply_code(const char *buffer, const Line &line) {
  const char *p = buffer + line.start;
  if (line.len < 3 || !_digit(p[0]) || !_digit(p[1]) || !_digit(p[2])) return -1;
  // A bare "226" is a reply, and so is "226 Done"; "211-Features" has a dash where the blank
  // belongs and counts as a continuation.
  if (line.len > 3 && p[3] != ' ') return -1;
  return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
}

// The code of the first complete reply line from pos on, 0 when none.
int32 _following_code(const char *buffer, uint32 len, uint32 pos, int32 wanted) {
  Line line;
  while (_next_line(buffer, len, pos, &line)) {
    int32 code = _reply_code(buffer, line);
    // With wanted 0 the first reply line of any code answers; otherwise lines with other codes are
    // skipped until the wanted one turns up.
    if (code >= 0 && (wanted == 0 || code == wanted)) return code;
    pos = line.next;
  }
  return 0;
}

// Decimal digits into a u64; false on an empty run, a non-digit or overflow.
bool _parse_u64(const char *text, uint32 len, uint64 *out) {
  if (len == 0) return false;
  uint64 value = 0;
  for (uint32 i = 0; i < len; ++i) {
    if (!_digit(text[i])) return false;
    uint64 d = uint64(text[i] - '0');
    // Tested before the multiplication, so value never wraps. After 1844674407370955161 a digit 5
    // still fits, giving the largest u64, and a 6 is refused.
    if (value > (~0ull - d) / 10) return false;
    value = value * 10 + d;
  }
  *out = value;
  return true;
}

// The blank that parts word and argument belongs to the word, so ftp_command_write simply joins
// the two. A null result becomes its unknown-command error.
const char *_command_word(FTP_COMMAND command) {
  switch (command) {
    case FTP_CMD_USER: return "USER ";
    case FTP_CMD_PASS: return "PASS ";
    case FTP_CMD_FEAT: return "FEAT";
    case FTP_CMD_CWD: return "CWD ";
    case FTP_CMD_TYPE: return "TYPE I";
    case FTP_CMD_MDTM: return "MDTM ";
    case FTP_CMD_SIZE: return "SIZE ";
    case FTP_CMD_PASV: return "PASV";
    case FTP_CMD_REST: return "REST ";
    case FTP_CMD_RETR: return "RETR ";
    case FTP_CMD_ABOR: return "ABOR";
    case FTP_CMD_QUIT: return "QUIT";
    default: return nullptr;
  }
}

}  // namespace

int32 ftp_reply_scan(const char *buffer, uint32 len, FTP_COMMAND last_command, FTP_REPLY *out) {
  if (!buffer || !out) return INVALID_ARGUMENT;
  std::memset(out, 0, sizeof(*out));
  uint32 pos = 0;
  uint32 block_start = 0;
  Line line;
  while (_next_line(buffer, len, pos, &line)) {
    int32 code = _reply_code(buffer, line);
    pos = line.next;
    if (code < 0) continue;
    // These codes do not answer the command. A 226 is passed over only when PASV was sent last and
    // its 227 is already held further on; without that 227 the 226 itself is returned.
    bool passed = code == 220 || code == 451 ||
                  (code == 226 && last_command == FTP_CMD_PASV && _following_code(buffer, len, pos, 227) == 227);
    // Both marks move past the skipped reply. After "220 Hi" with CR LF they stand at 8, so the
    // next reply's block starts there, and a caller left with an incomplete scan may drop those 8
    // bytes.
    if (passed) {
      block_start = pos;
      out->_consumed = pos;
      continue;
    }
    out->_code = code;
    out->_block_start = block_start;
    // The text starts after code and blank. A bare three-digit line has no blank, so its text is
    // empty and starts at the terminator.
    out->_text_start = line.len > 3 ? line.start + 4 : line.start + 3;
    out->_text_len = line.len > 3 ? line.len - 4 : 0;
    out->_consumed = line.next;
    out->_next_code = _following_code(buffer, len, line.next, 0);
    return SUCCESS;
  }
  return FTP_ERR_REPLY_INCOMPLETE;
}

BOOL ftp_text_breaks_command(const char *text, uint32 len) {
  for (uint32 i = 0; i < len; ++i) {
    if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') return TRUE;
  }
  return FALSE;
}

int32 ftp_command_write(FTP_COMMAND command, const char *arg, uint32 arg_len, uint64 position, char *buffer,
                        uint32 size, uint32 *written) {
  if (!buffer || !written) return INVALID_ARGUMENT;
  const char *word = _command_word(command);
  if (!word) return FTP_ERR_UNKNOWN_COMMAND;
  bool named = command == FTP_CMD_MDTM || command == FTP_CMD_SIZE || command == FTP_CMD_RETR;
  if (named && (!arg || arg_len == 0)) return FTP_ERR_NO_FILE_NAME;
  bool takes_arg = command == FTP_CMD_USER || command == FTP_CMD_PASS || command == FTP_CMD_CWD || named;
  char number[24];
  if (command == FTP_CMD_REST) {
    // The largest u64 has 20 digits, so 24 bytes hold any position with its NUL.
    arg_len = uint32(std::snprintf(number, sizeof(number), "%llu", static_cast<unsigned long long>(position)));
    arg = number;
  } else if (!takes_arg || !arg) {
    // An argument given to a command that takes none, such as PASV, is dropped rather than
    // refused.
    arg_len = 0;
  }
  if (arg_len && ftp_text_breaks_command(arg, arg_len)) return FTP_ERR_BAD_URL;
  uint32 word_len = uint32(std::strlen(word));
  // The 3 stands for CR, LF and NUL: "PASV" needs 7 bytes, though written reports 6. Summing in 64
  // bits keeps a huge arg_len from wrapping past this check.
  if (uint64(word_len) + arg_len + 3 > size) return FTP_ERR_BUFFER_FULL;
  std::memcpy(buffer, word, word_len);
  if (arg_len) std::memcpy(buffer + word_len, arg, arg_len);
  uint32 n = word_len + arg_len;
  buffer[n++] = '\r';
  buffer[n++] = '\n';
  buffer[n] = '\0';
  *written = n;
  return SUCCESS;
}

int32 ftp_reply_parse_size(const char *text, uint32 len, uint64 *size) {
  if (!text || !size) return INVALID_ARGUMENT;
  return _parse_u64(text, len, size) ? int32(SUCCESS) : int32(FTP_ERR_BAD_SIZE);
}

int32 ftp_reply_parse_150_size(const char *text, uint32 len, uint64 *size) {
  if (!text || !size) return INVALID_ARGUMENT;
  uint32 open = len;
  // Searching from the end skips brackets in a file name: "a(1).zip (1048576 bytes)" yields
  // 1048576. Without a blank after the digits, as in "(1048576)", the size is refused.
  for (uint32 i = len; i > 0; --i) {
    if (text[i - 1] == '(') {
      open = i - 1;
      break;
    }
  }
  if (open == len) return FTP_ERR_WRONG_FILE_SIZE;
  uint32 start = open + 1;
  uint32 end = start;
  while (end < len && text[end] != ' ') ++end;
  if (end == len) return FTP_ERR_WRONG_FILE_SIZE;
  uint32 digits = end - start;
  if (digits < 1 || digits > 20) return FTP_ERR_WRONG_FILE_SIZE;
  return _parse_u64(text + start, digits, size) ? int32(SUCCESS) : int32(FTP_ERR_WRONG_FILE_SIZE);
}

int32 ftp_reply_parse_pasv(const char *text, uint32 len, char *host, uint32 host_size, uint16 *port) {
  if (!text || !host || host_size < 16 || !port) return INVALID_ARGUMENT;
  const char *open = static_cast<const char *>(std::memchr(text, '(', len));
  if (!open) return FTP_ERR_BAD_PASV;
  uint32 start = uint32(open - text) + 1;
  const char *close = static_cast<const char *>(std::memchr(text + start, ')', len - start));
  if (!close) return FTP_ERR_BAD_PASV;
  uint32 end = uint32(close - text);
  // The address part runs to the fourth comma, the port part from there to ')'.
  uint32 commas = 0;
  // With fewer than four commas the whole bracket counts as the address part, so an overlong one
  // is reported as too long before the missing commas are noticed.
  uint32 split = end;
  for (uint32 i = start; i < end; ++i) {
    if (text[i] == ',' && ++commas == 4) {
      split = i;
      break;
    }
  }
  uint32 address_len = split - start;
  uint32 port_len = split < end ? end - split - 1 : 0;
  if (address_len > FTP_PASV_PART_MAX || port_len > FTP_PASV_PART_MAX) return FTP_ERR_PASV_TOO_LONG;
  if (commas != 4) return FTP_ERR_BAD_PASV;
  uint64 numbers[6];
  uint32 count = 0;
  uint32 field = start;
  // The loop runs on to the ')' itself, which closes the last field as a comma closes the others.
  // The count test comes before the store, so a seventh field is refused without being written.
  for (uint32 i = start; i <= end; ++i) {
    if (i < end && text[i] != ',') continue;
    // Three digits at most, so a long run of zeros is no way around the range check.
    if (count == 6 || i - field > 3 || !_parse_u64(text + field, i - field, &numbers[count]) ||
        numbers[count] > 255) {
      return FTP_ERR_BAD_PASV;
    }
    ++count;
    field = i + 1;
  }
  if (count != 6) return FTP_ERR_BAD_PASV;
  // The port's high byte comes first: 19 and 137 give 19 * 256 + 137 = 5001.
  uint32 value = uint32(numbers[4] * 256 + numbers[5]);
  if (value == 0) return FTP_ERR_BAD_PASV;
  std::snprintf(host, host_size, "%u.%u.%u.%u", unsigned(numbers[0]), unsigned(numbers[1]), unsigned(numbers[2]),
                unsigned(numbers[3]));
  *port = uint16(value);
  return SUCCESS;
}

int32 ftp_reply_parse_550_dir(const char *text, uint32 len, char *out, uint32 out_size) {
  if (!text || !out || out_size < FTP_REBUILT_DIR_MAX + 2) return INVALID_ARGUMENT;
  uint32 colon = len;
  // The last colon counts, so a directory that holds colons stays whole: "/pub/files: No such
  // file" gives "/pub/files/".
  for (uint32 i = len; i > 0; --i) {
    if (text[i - 1] == ':') {
      colon = i - 1;
      break;
    }
  }
  if (colon == len || colon < 1 || colon > FTP_REBUILT_DIR_MAX) return FTP_ERR_DIR_REFUSED;
  // A NUL would cut the directory short of its '/'.
  if (ftp_text_breaks_command(text, colon)) return FTP_ERR_DIR_REFUSED;
  std::memcpy(out, text, colon);
  uint32 n = colon;
  if (out[n - 1] != '/') out[n++] = '/';
  out[n] = '\0';
  return SUCCESS;
}

BOOL ftp_reply_lists_rest(const char *text, uint32 len) {
  // Written as i + 4 <= len because len - 4 would wrap for a text shorter than four bytes.
  for (uint32 i = 0; i + 4 <= len; ++i) {
    if (std::memcmp(text + i, "REST", 4) == 0) return TRUE;
  }
  return FALSE;
}
