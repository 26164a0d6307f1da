// Films saved for download as the local-videos module lists them, each part one URL task of the
// task manager, and the refresh tick's reads over them: for the saved-film list's benchmarks.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/local/local_module.h"
#include "taskman/list/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/ecm_task_types.h"

namespace bench_local {

// films x parts tasks on links that lead nowhere, made paused when asked; tag keeps the links of
// two calls apart (a link already saved is refused).
inline std::vector<LOCAL_DOWNLOAD_TASK_INFO> make_films(int films, int parts, bool paused, const std::string &tag) {
  std::vector<LOCAL_DOWNLOAD_TASK_INFO> out;
  for (int f = 0; f < films; ++f) {
    LOCAL_DOWNLOAD_TASK_INFO info{};
    for (int p = 0; p < parts; ++p) {
      const std::string url = "http://127.0.0.1:9/" + tag + "f" + std::to_string(f) + "p" + std::to_string(p) + ".mp4";
      ECM_CREATE_TASK_PARAM param{};
      param._type = ECM_TASK_URL;
      param._url = const_cast<char *>(url.c_str());
      param._url_len = uint32(url.size());
      param._create_paused = paused ? 1 : 0;
      ECM_TASK_ID id = 0;
      if (ecm_create_task(&param, &id) != 0) abort();
      info.parts.push_back(id);
    }
    info.key = info.parts[0];
    info.title = tag + " film " + std::to_string(f);
    info.movie_id = f + 1;
    info.episode_index = 1;
    out.push_back(info);
  }
  return out;
}

// The refresh tick's reads: each of count films' state recomputed from its parts, in list order;
// the count of unfinished films.
inline int32 refresh_states(LOCAL_DOWNLOAD_TASK_INFO *films, size_t count) {
  int32 unfinished = 0;
  for (size_t i = 0; i < count; ++i) {
    local_func_reset_download_task_status(&films[i]);
    if (films[i].state != int32(ECM_TASK_SUCCESS)) ++unfinished;
  }
  return unfinished;
}

}  // namespace bench_local
