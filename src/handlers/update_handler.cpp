// Self-update routes: the check against the download server's manifest, and starting the update.
#include "handlers/handler.h"
#include "http/request.h"
#include "http/respond.h"
#include "updater/update_check.h"
#include "updater/update_url.h"

namespace vuzel {

void Handler::HandleUpdateCheck(http::ResponseWriter& w, http::Request&) {
  const UpdateCheck check = CheckForUpdate(version_, getUpdateBaseURL());
  http::WriteJSON(w, 200, UpdateCheckJSON(check));
}

}  // namespace vuzel
