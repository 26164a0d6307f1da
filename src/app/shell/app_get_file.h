// The configuration fetch's get-file call, made a task manager get-file job.
#pragma once

#include "app/shell/app_setting.h"

int32 app_get_file_by_task_manager(const APP_GET_FILE_REQUEST *request);
