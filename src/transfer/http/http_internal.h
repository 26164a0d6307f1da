// What the HTTP pipe asks the small HTTP client about the job it serves: the job hears the
// response header's verdict and hands out its POST body part by part.
#pragma once

#include "engine/data_pipe.h"
#include "platform/sd_types.h"

struct tagHTTP_DATA_PIPE;
int32 mini_http_header_event(struct tagHTTP_DATA_PIPE *pipe, uint32 status);
int32 mini_http_first_post_part(DATA_PIPE *pipe, const char **data, uint32 *len);
// After a send: reports it, and gives the next part (*len 0 when the body is out).
int32 mini_http_post_sent(DATA_PIPE *pipe, uint32 sent, const char **next, uint32 *len);
