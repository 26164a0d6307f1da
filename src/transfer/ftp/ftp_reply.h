// What an FTP control connection says and is told: the command texts, the scan that finds the
// reply to act on in the bytes held so far, and the readers of the numbers and paths inside
// replies. Pure functions over caller buffers; the data pipe acts on what they find.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  FTP_ERR_BUFFER_FULL = 10241,
  FTP_ERR_OUT_PIPE_SET = 10242,
  FTP_ERR_NOT_FTP_PIPE = 10243,
  FTP_ERR_NO_OWNER = 10244,
  FTP_ERR_NOT_FTP_RESOURCE = 10245,
  FTP_ERR_EMPTY_HOST = 10246,
  FTP_ERR_BAD_URL = 10247,
  FTP_ERR_PIPE_CLOSING = 10248,
  FTP_ERR_WRONG_STATE = 10249,
  FTP_ERR_OPEN_CLOSE_STATE = 10250,
  FTP_ERR_EMPTY_RANGE = 10251,
  FTP_ERR_NOTHING_EXPECTED = 10252,
  FTP_ERR_BUFFER_WAIT_PENDING = 10253,
  FTP_ERR_DIR_REFUSED = 10255,
  FTP_ERR_REST_REFUSED = 10256,
  FTP_ERR_CONNECTION_CLOSED = 10258,
  FTP_ERR_TIMER_STATE = 10259,
  FTP_ERR_FILE_REFUSED = 10260,
  FTP_ERR_LOGIN_REFUSED = 10261,
  FTP_ERR_REST_BEYOND_SIZE = 10262,
  FTP_ERR_NO_FILE_NAME = 10263,
  FTP_ERR_UNKNOWN_COMMAND = 10264,
  FTP_ERR_UNEXPECTED_REPLY = 10265,
  FTP_ERR_REPLY_INCOMPLETE = 10266,
  FTP_ERR_BAD_SIZE = 10267,
  FTP_ERR_BAD_PASV = 10268,
  FTP_ERR_PASV_TOO_LONG = 10269,
  FTP_ERR_WRONG_FILE_SIZE = 10271,
  FTP_ERR_NO_REST = 10273,
  FTP_ERR_START_AT_ZERO = 10274,
};

enum : uint32 {
  FTP_REPLY_BUFFER_SIZE = 4096,
  FTP_REPLY_BUFFER_SPARE = 2,
  FTP_PASV_PART_MAX = 127,
  FTP_DATA_HOST_MAX = 127,
  FTP_REBUILT_DIR_MAX = 1021,
};

typedef uint32 FTP_COMMAND;
enum : uint32 {
  FTP_CMD_NONE = 0,
  FTP_CMD_USER = 1,
  FTP_CMD_PASS = 2,
  FTP_CMD_FEAT = 3,
  FTP_CMD_CWD = 4,
  FTP_CMD_TYPE = 5,
  FTP_CMD_MDTM = 6,
  FTP_CMD_SIZE = 7,
  FTP_CMD_PASV = 8,
  FTP_CMD_REST = 9,
  FTP_CMD_RETR = 10,
  FTP_CMD_ABOR = 11,
  FTP_CMD_QUIT = 12,
};

// The reply to act on. Offsets are into the scanned buffer: the reply's block runs from
// _block_start (its first line, continuation lines included) to _consumed (just past its end
// line's terminator); its text is the end line after the code and blank.
typedef struct tagFTP_REPLY {
  int32 _code;
  uint32 _block_start;
  uint32 _text_start;
  uint32 _text_len;
  uint32 _consumed;
  int32 _next_code;  // code of the next reply line already held, 0 when none
} FTP_REPLY;

// Finds the reply to act on in len bytes, given the command sent last. 0 with out filled, or
// 10266 when no usable reply line is held yet; then out->_consumed counts the leading bytes of
// replies that were only passed over (greetings and the like), which the caller may drop.
int32 ftp_reply_scan(const char *buffer, uint32 len, FTP_COMMAND last_command, FTP_REPLY *out);

// Writes the command with its argument and CRLF into buffer (size bytes, NUL-terminated).
// 10263 for MDTM, SIZE or RETR without an argument, 10264 for an unknown command, 10247 for an
// argument holding CR, LF or NUL (arg_len bytes are checked), 10241 when it does not fit.
// REST takes its position from position, in full.
int32 ftp_command_write(FTP_COMMAND command, const char *arg, uint32 arg_len, uint64 position, char *buffer,
                        uint32 size, uint32 *written);

// True when the bytes hold CR, LF or NUL: such text would split or end a command.
BOOL ftp_text_breaks_command(const char *text, uint32 len);

// The SIZE answer: decimal digits only, within a u64; else 10267.
int32 ftp_reply_parse_size(const char *text, uint32 len, uint64 *size);
// The 150 answer's size: the digits between the last '(' and the first blank after it, 1 to 20
// of them within a u64; else 10271.
int32 ftp_reply_parse_150_size(const char *text, uint32 len, uint64 *size);
// The 227 answer "(h1,h2,h3,h4,p1,p2)": host receives "h1.h2.h3.h4" (host_size >= 16). 10269
// when the address or port part is 128 characters or more, 10268 for any other fault, including
// a number above 255 and port 0.
int32 ftp_reply_parse_pasv(const char *text, uint32 len, char *host, uint32 host_size, uint16 *port);
// A 550 text naming the real directory: the text before the last ':' (1 to 1021 characters),
// with '/' added when it does not end in one. out needs 1023 bytes; 10255 when there is none or
// it holds NUL, CR or LF.
int32 ftp_reply_parse_550_dir(const char *text, uint32 len, char *out, uint32 out_size);
// True when the bytes hold "REST" (a FEAT listing).
BOOL ftp_reply_lists_rest(const char *text, uint32 len);
