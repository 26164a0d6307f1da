// The feedback post: the request text of the form's fields, its Base64 body, the POST to the
// feedback service and the reply that decides between the thanks and the failure message.
// Values are escaped in the request (so a "&" or "=" typed in a field cannot start another
// field) and the body is escaped within its own buffer, whatever its length.
#pragma once

#include "platform/sd_types.h"
#include "ui/view/widget.h"

enum : int32 {
  RIGHTS_FEEDBACK_PROBLEM = 4000,
  RIGHTS_FEEDBACK_SUGGESTION = 4001,
  RIGHTS_FEEDBACK_QUESTION = 4002,
  RIGHTS_FEEDBACK_OTHER = 4003,
  RIGHTS_REQUEST_BUFFER = 1124,
  RIGHTS_REQUEST_CAPACITY = 1024,
  RIGHTS_BODY_BUFFER = 16384,
  RIGHTS_DESC_MAX = 1024,
  RIGHTS_CONTACT_MAX = 32,
  RIGHTS_POST_EVENT = 2302,
  RIGHTS_POST_TIMEOUT = 20,
  RIGHTS_RESPNO_SIZE = 64,
};

extern const char RIGHTS_FEEDBACK_HOST_KEY[];  // "feedback_host" in ecm.cfg, host[:port]
extern const char RIGHTS_FEEDBACK_EMPTY_TEXT[];
extern const char RIGHTS_FEEDBACK_THANKS_TEXT[];
extern const char RIGHTS_FEEDBACK_FAILED_TEXT[];

typedef struct tagRIGHTS_FEEDBACK_REPLY {
  int32 result;
  char respno[RIGHTS_RESPNO_SIZE];  // at most 63 bytes of the server's value
} RIGHTS_FEEDBACK_REPLY;

typedef int32 (*RIGHTS_REPLY_PARSER)(const char *data, int32 length, RIGHTS_FEEDBACK_REPLY *reply);

// One post, from the request to the reply on the main thread.
typedef struct tagRIGHTS_FEEDBACK_JOB {
  WIDGET *owner;  // receives event 2302
  int32 owner_id;  // its internal id: the owner is used only while it lives
  RIGHTS_REPLY_PARSER parser;
  char *data;     // RIGHTS_BODY_BUFFER bytes: the reply received so far
  int32 length;
  int32 overflow;  // the reply did not fit
  uint32 status;   // the reply's HTTP status
  char *body;      // the posted body, kept until the post ends
  uint32 request_id;
  int32 closable;  // the job is freed on the main thread, where the POST is closed
  char scratch[512];  // the part of a reply past the buffer
} RIGHTS_FEEDBACK_JOB;

// What event 2302 carries.
typedef struct tagRIGHTS_POST_RESULT {
  RIGHTS_FEEDBACK_JOB *job;
  int32 result;
} RIGHTS_POST_RESULT;

// "request=userreport&qq=..&mail=..&desc=..&type=.." into a zeroed RIGHTS_REQUEST_BUFFER-byte
// buffer; *used gets the bytes the body encodes (the text and the zero bytes after it). 1 when
// the request does not fit the capacity (nothing to send).
int32 rights_feedback_make_request(const char *qq, const char *mail, const char *desc, int32 type, char *request,
                                   int32 *used);
// "c=" and the Base64 of the used bytes, "+" and "&" escaped, into a RIGHTS_BODY_BUFFER-byte buffer.
int32 rights_feedback_make_body(const char *request, int32 used, char *body);
// 0 when the bytes are an XML reply; its "Result" and "Respno" go into the zeroed reply.
int32 parse_customer_request_callback(const char *data, int32 length, RIGHTS_FEEDBACK_REPLY *reply);

// The form's commit once the texts are read: the empty-input message for a blank description
// (1), nothing for a request that does not fit or a refused post (2), else the post started (0).
int32 rights_feedback_commit(WIDGET *owner, const char *qq, const char *mail, const char *desc, int32 type);

// The reply on the main thread (event 2302 on the owner).
int32 post_to_server_callback_handler(WIDGET *owner, int32 event_id, void *param, int32 *stop);
// The post's events on the engine's thread.
int32 ui_post_to_server_with_url_callback(const struct tagMINI_HTTP_CALLBACK_PARAM *param);
// Posts not yet ended on the main thread (their jobs not freed).
int32 rights_feedback_jobs_alive(void);
// Event 2302's destructor: frees the job and its data when no handler took them.
int32 ui_post_to_server_common_callback(void *param);
