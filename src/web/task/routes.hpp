// The web application's view of running work: the progress of the newest slicing job, the
// progress of any request by its task id, and the cancel switch. The records are the task
// registry's; these routes keep no state of their own.
#pragma once

#include "records/task/task.hpp"
#include "web/server/router.hpp"

namespace tessivar::task {

// GET "/printer/slice/progress", "/cancel/:id", "/progress/:id" and "/progress/details/:id" on
// the editor group, over the given registry. A progress poll for an id without a record makes
// one (progress 0); like every record it expires an hour after its last update and is dropped
// by the registry's periodic clean-up, so polling never-used ids cannot grow the registry
// beyond what one hour of polls creates.
void Routes(server::Group& g, Registry& r = Default());

}  // namespace tessivar::task
