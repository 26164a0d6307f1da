// Sends the rights feedback form: builds the escaped request and its Base64 body, posts it to the
// feedback service and reads the reply that chooses between the thanks and the failure message.
#include "catalogue/pages/rights_feedback.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue/shell/catalogue_msg_wnd.h"
#include "catalogue/data/movie_data.h"
#include "engine/ec_interface.h"
#include "host/core/host_loop.h"
#include "platform/codec/sd_base64.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "platform/text/xml_service.h"
#include "taskman/ecm_interface.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"

// Sends one feedback form as a POST and shows what the service answered. rights_feedback_commit
// builds the text, encodes it and puts it in a heap job that travels with the post as its user
// data. The engine's callback collects the reply in that job and, at the end, passes it to the
// main thread through _deliver, which sends an event to the owner widget or frees the job. The job
// changes hands along this path, and _free_job is where it ends; g_jobs_alive counts the jobs
// still held.
const char RIGHTS_FEEDBACK_HOST_KEY[] = "feedback_host";
const char RIGHTS_FEEDBACK_EMPTY_TEXT[] = "输入框不能为空！请重新输入后再提交，感谢您的配合！";
const char RIGHTS_FEEDBACK_THANKS_TEXT[] = "感谢您的宝贵意见，我们将会根据您的意见来改进我们的程序，谢谢！";
const char RIGHTS_FEEDBACK_FAILED_TEXT[] = "抱歉，提交失败！！！";

namespace {

const char kFeedbackHost[] = "feedback.lumeo.invalid";
const char kFeedbackPath[] = "/accordServer";

// The bytes a form reader would take apart, as escapes; everything else as typed.
std::string _escaped(const char *value) {
  // The percent sign is escaped along with the separators, so a typed "%26" goes out as "%2526"
  // and does not come back as "&". As an example, "a&b=5" becomes "a%26b%3D5". Spaces and
  // non-ASCII bytes pass unchanged.
  std::string out;
  for (const char *p = value; *p != '\0'; ++p) {
    switch (*p) {
      case '%': out += "%25"; break;
      case '&': out += "%26"; break;
      case '=': out += "%3D"; break;
      case '+': out += "%2B"; break;
      default: out += *p;
    }
  }
  return out;
}

// Skips the leading spaces and looks at what stops the run: the NUL means blank, so empty text is
// blank too. Only the space counts; a lone tab or newline is content.
bool _blank(const char *text) { return text[std::strspn(text, " ")] == '\0'; }

// State carried between the two XML callbacks: field tells _on_attribute which element it is in,
// and elements lets the parser refuse a reply without a single element.
struct ReplyParse {
  RIGHTS_FEEDBACK_REPLY *reply;
  int32 elements;
  int32 field;  // 1 Result, 2 Respno
};

void _on_element(void *user, void *, int, int32, const char *name, void **, int *) {
  auto *p = static_cast<ReplyParse *>(user);
  ++p->elements;
  // Names match in either case. Another element resets the field to 0, so its attributes are not
  // taken for those of an earlier Result or Respno.
  p->field = strcasecmp(name, "Result") == 0 ? 1 : strcasecmp(name, "Respno") == 0 ? 2 : 0;
}

void _on_attribute(void *user, void *, int, int32, const char *, const char *value) {
  auto *p = static_cast<ReplyParse *>(user);
  if (value == nullptr) return;
  if (p->field == 1) {
    // The attribute's name is not looked at: with several on one element the last one wins. Text
    // that is no number gives 0, which the handler treats as a failure.
    p->reply->result = int32(std::strtol(value, nullptr, 10));
  } else if (p->field == 2) {
    // The server's value of any length: 63 bytes and the NUL.
    std::snprintf(p->reply->respno, sizeof p->reply->respno, "%s", value);
  }
}

// Atomic because jobs are made in the commit but can also be freed inside the engine's callback.
std::atomic<int32> g_jobs_alive{0};

// Copes with a half-built job, since buffers not yet allocated are null and a request_id of 0
// means no post was started. Only _deliver sets closable, so a job freed within the engine's own
// callback does not cancel the post from there.
void _free_job(RIGHTS_FEEDBACK_JOB *job) {
  if (job == nullptr) return;
  --g_jobs_alive;
  // The engine keeps an ended POST until its caller closes it.
  if (job->request_id != 0 && job->closable) ecm_http_cancel(job->request_id);
  if (job->data != nullptr) sd_free(job->data);
  if (job->body != nullptr) sd_free(job->body);
  sd_free(job);
}

// On the main thread: event 2302 to a live owner, else the job goes.
void _deliver(void *arg) {
  auto *result = static_cast<RIGHTS_POST_RESULT *>(arg);
  result->job->closable = 1;
  WIDGET *owner = result->job->owner;
  // The id is checked because the widget may have been destroyed while the post ran; the pointer
  // alone cannot tell.
  if (owner == nullptr || !is_widget_internal_id_valid(result->job->owner_id)) {
    ui_post_to_server_common_callback(result);
    return;
  }
  // The event takes the destructor with it, so once it exists the result must not be freed here.
  EVENT *event = create_event(owner, RIGHTS_POST_EVENT, result, ui_post_to_server_common_callback);
  if (event == nullptr) {
    ui_post_to_server_common_callback(result);
  } else {
    send_event(event);
  }
}

}  // namespace

int32 rights_feedback_make_request(const char *qq, const char *mail, const char *desc, int32 type, char *request,
                                   int32 *used) {
  if (request == nullptr || used == nullptr) return INVALID_ARGUMENT;
  std::memset(request, 0, RIGHTS_REQUEST_BUFFER);
  char type_text[16];
  std::snprintf(type_text, sizeof type_text, "%d", type);
  const struct {
    const char *name;
    std::string value;
  } sections[] = {{"request", "userreport"},
                  {"qq", _escaped(qq != nullptr ? qq : "")},
                  {"mail", _escaped(mail != nullptr ? mail : "")},
                  {"desc", _escaped(desc != nullptr ? desc : "")},
                  {"type", type_text}};
  int32 capacity = RIGHTS_REQUEST_CAPACITY;
  char *out = request;
  const int32 count = int32(sizeof sections / sizeof sections[0]);
  for (int32 i = 0; i < count; ++i) {
    const std::string &value = sections[i].value;
    if (!value.empty()) {
      const int32 name_len = int32(std::strlen(sections[i].name));
      // The extra 1 is the "=": "desc=abc" needs 4 + 3 + 1 = 8. The NUL that sprintf adds is not
      // counted, as the buffer is 100 bytes larger than the capacity.
      const int32 need = name_len + int32(value.size()) + 1;
      if (need > capacity) return 1;
      out += std::sprintf(out, "%s=%s", sections[i].name, value.c_str());
      capacity -= need;
    }
    // The separator is written even when the value before it was empty, so a missing qq gives
    // "request=userreport&&mail=..".
    if (i + 1 < count) {
      if (capacity < 1) return 1;
      *out++ = '&';
      --capacity;
    }
  }
  *used = RIGHTS_REQUEST_BUFFER - capacity;
  // The used count is 100 more than the text, being 1124 minus what is left of 1024: for 60 bytes
  // of text, 1124 - 964 = 160, of which the last 100 are zeros from the memset.
  return SUCCESS;
}

int32 rights_feedback_make_body(const char *request, int32 used, char *body) {
  if (request == nullptr || body == nullptr || used <= 0 || used > RIGHTS_REQUEST_BUFFER) return INVALID_ARGUMENT;
  std::memset(body, 0, RIGHTS_BODY_BUFFER);
  std::memcpy(body, "c=", 2);
  // At most 1124 bytes go in, which makes 375 groups of 4, or 1500 characters. Even if each one
  // grew to three by escaping, the body would stay far below its 16384 bytes.
  if (sd_base64_encode(reinterpret_cast<const uint8 *>(request), used, body + 2) != SUCCESS) return -1;
  if (sd_replace_str_sized(body, RIGHTS_BODY_BUFFER, "+", "%2B") != SUCCESS) return -1;
  return sd_replace_str_sized(body, RIGHTS_BODY_BUFFER, "&", "%26");
}

int32 parse_customer_request_callback(const char *data, int32 length, RIGHTS_FEEDBACK_REPLY *reply) {
  if (data == nullptr || reply == nullptr || length <= 0) return -1;
  // Zeroed first, so a reply without a Result element reads as result 0.
  std::memset(reply, 0, sizeof *reply);
  XML_SERVICE *svc = create_xml_service();
  if (svc == nullptr) return -1;
  ReplyParse parse{reply, 0, 0};
  const int32 ret = read_xml_buffer(svc, data, length, &parse, _on_element, nullptr, _on_attribute, nullptr);
  destroy_xml_service(svc);
  return ret == SUCCESS && parse.elements > 0 ? SUCCESS : -1;
}

int32 rights_feedback_commit(WIDGET *owner, const char *qq, const char *mail, const char *desc, int32 type) {
  if (desc == nullptr || _blank(desc)) {
    catalogue_show_msg_wnd(nullptr, RIGHTS_FEEDBACK_EMPTY_TEXT, nullptr);
    return 1;
  }
  if (owner == nullptr) return 2;
  // A connection left by an earlier commit is dropped before connecting again, so repeated commits
  // do not rely on connect_event to weed out duplicates.
  disconnect_event(owner, RIGHTS_POST_EVENT, post_to_server_callback_handler);
  connect_event(owner, RIGHTS_POST_EVENT, nullptr, post_to_server_callback_handler, 1);
  char request[RIGHTS_REQUEST_BUFFER];
  int32 used = 0;
  if (rights_feedback_make_request(qq, mail, desc, type, request, &used) != SUCCESS) return 2;
  RIGHTS_FEEDBACK_JOB *job = nullptr;
  if (sd_calloc(sizeof *job, reinterpret_cast<void **>(&job)) != SUCCESS) return 2;
  // Counted before the first path that can reach _free_job, which takes the count down again.
  ++g_jobs_alive;
  job->owner = owner;
  job->owner_id = get_widget_internal_id(owner);
  job->parser = parse_customer_request_callback;
  if (sd_malloc(RIGHTS_BODY_BUFFER, reinterpret_cast<void **>(&job->body)) != SUCCESS ||
      sd_malloc(RIGHTS_BODY_BUFFER, reinterpret_cast<void **>(&job->data)) != SUCCESS ||
      rights_feedback_make_body(request, used, job->body) != SUCCESS) {
    _free_job(job);
    return 2;
  }
  char host[256] = {0};
  movie_data_service_host(RIGHTS_FEEDBACK_HOST_KEY, kFeedbackHost, host, sizeof host);
  std::string url = std::string("http://") + host + kFeedbackPath;
  ECM_HTTP_POST_PARAM p;
  std::memset(&p, 0, sizeof p);
  p._url = url.data();
  p._url_len = uint32(url.size());
  p._send_data = job->body;
  // strlen finds the end because the body was zeroed before the encoded text went in.
  p._send_data_len = uint32(std::strlen(job->body));
  p._content_len = p._send_data_len;
  p._callback = ui_post_to_server_with_url_callback;
  p._user_data = job;
  p._timeout = RIGHTS_POST_TIMEOUT;
  uint32 id = 0;
  if (ecm_http_post(&p, &id) != SUCCESS) {
    // request_id is still 0 here, so the job is freed without a cancel.
    _free_job(job);
    return 2;
  }
  job->request_id = id;
  return SUCCESS;
}

int32 ui_post_to_server_with_url_callback(const MINI_HTTP_CALLBACK_PARAM *param) {
  auto *job = static_cast<RIGHTS_FEEDBACK_JOB *>(param->_user_data);
  if (job == nullptr) return -1;
  switch (param->_type) {
    case MINI_HTTP_EVENT_HEADER:
      // Without a header the status stays 0, which the handler accepts like 200.
      if (param->_header != nullptr) job->status = param->_header->_status_code;
      return 0;
    case MINI_HTTP_EVENT_BUFFER_WANTED:
      // Past the buffer the rest is read into the scratch and dropped: the post still ends.
      if (job->length >= RIGHTS_BODY_BUFFER) {
        // Being asked for space with the buffer full already counts as overflow, and the handler
        // then ignores the reply.
        job->overflow = 1;
        *param->_recv_buffer = job->scratch;
        *param->_recv_buffer_len = uint32(sizeof job->scratch);
        return 0;
      }
      *param->_recv_buffer = job->data + job->length;
      *param->_recv_buffer_len = uint32(RIGHTS_BODY_BUFFER - job->length);
      return 0;
    case MINI_HTTP_EVENT_DATA: {
      const auto *piece = static_cast<const char *>(param->_recved_data);
      uintptr_t n = param->_recved_data_len;
      if (piece == job->scratch) return 0;
      const uintptr_t room = uintptr_t(RIGHTS_BODY_BUFFER - job->length);
      // With 16000 bytes held and a piece of 500, only 384 are kept and the overflow is marked.
      if (n > room) {
        job->overflow = 1;
        n = room;
      }
      // A piece received straight into the offered space is already in place; only one from
      // elsewhere is copied, by memmove in case it overlaps.
      if (piece != nullptr && n > 0 && piece != job->data + job->length) std::memmove(job->data + job->length, piece, n);
      job->length += int32(n);
      return 0;
    }
    case MINI_HTTP_EVENT_FINISHED: {
      // The owner is looked at on the main thread only: it may be gone by now.
      RIGHTS_POST_RESULT *result = nullptr;
      if (sd_calloc(sizeof *result, reinterpret_cast<void **>(&result)) != SUCCESS) {
        _free_job(job);
        return 0;
      }
      result->job = job;
      result->result = int32(param->_result);
      // Once the closure is accepted, job and result belong to the main thread and must not be
      // touched here; if it is refused, both are freed on the spot.
      if (host_post_closure(_deliver, result) != SUCCESS) {
        _free_job(job);
        sd_free(result);
      }
      return 0;
    }
    default:
      return 0;
  }
}

int32 rights_feedback_jobs_alive(void) { return g_jobs_alive.load(); }

// Frees the job only if the handler left it in the result; a taken job is null there, which
// _free_job ignores.
int32 ui_post_to_server_common_callback(void *param) {
  auto *result = static_cast<RIGHTS_POST_RESULT *>(param);
  if (result == nullptr) return 0;
  _free_job(result->job);
  sd_free(result);
  return 0;
}

int32 post_to_server_callback_handler(WIDGET *, int32, void *param, int32 *) {
  auto *result = static_cast<RIGHTS_POST_RESULT *>(param);
  if (result == nullptr || result->job == nullptr) return 0;
  RIGHTS_FEEDBACK_JOB *job = result->job;
  result->job = nullptr;  // taken: the destructor frees the parameter alone
  const bool received = result->result == 0 && !job->overflow && (job->status == 0 || job->status == 200);
  RIGHTS_FEEDBACK_REPLY reply{};
  // A post that failed, overflowed or brought no XML shows neither message; otherwise any non-zero
  // result earns the thanks.
  if (received && job->parser != nullptr && job->parser(job->data, job->length, &reply) == SUCCESS) {
    catalogue_show_msg_wnd(nullptr, reply.result != 0 ? RIGHTS_FEEDBACK_THANKS_TEXT : RIGHTS_FEEDBACK_FAILED_TEXT,
                           nullptr);
  }
  _free_job(job);
  return 0;
}
